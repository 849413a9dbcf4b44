// SPDX-License-Identifier: GPL-3.0-or-later
// The content image file: the blocks and settings of an IntroImage in a
// fixed order, behind a header and followed by a CRC-32 (docs/image-format.md).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/intro_image.hpp"

namespace retrace {

inline constexpr char kImageMagic[8] = {'R', 'T', 'R', 'C', 'I', 'M', 'G', '\x1A'};
inline constexpr uint16_t kImageFormatVersion = 3;
inline constexpr size_t kImageHeaderBytes = 16;
inline constexpr size_t kImagePayloadBytes = 102780;
inline constexpr size_t kImageFileBytes = kImageHeaderBytes + kImagePayloadBytes + 4;  // 102800
// Version 2: the same fields without the PC at the end; still read.
inline constexpr size_t kImageV2PayloadBytes = 102764;
inline constexpr size_t kImageV2FileBytes = kImageHeaderBytes + kImageV2PayloadBytes + 4;  // 102784
// Version 1: the same fields without the title at the end; still read.
inline constexpr size_t kImageV1PayloadBytes = 102700;
inline constexpr size_t kImageV1FileBytes = kImageHeaderBytes + kImageV1PayloadBytes + 4;  // 102720

// Trailer of a standalone executable: the image size (u64) and this magic,
// the last 16 bytes of the file; the image lies just before the trailer.
inline constexpr char kTrailerMagic[8] = {'R', 'T', 'R', 'C', 'E', 'X', 'E', '\x1A'};
inline constexpr size_t kTrailerBytes = 16;

// One stored field: its name and where it lies in the file.
struct StoredField {
    std::string name;
    size_t offset = 0;  // byte offset in the image file
    size_t bytes = 0;
    size_t element = 1;  // bytes per element
};
// Every stored field in file order.
const std::vector<StoredField>& storedFields();
// The stored field of this name (nullptr if none).
const StoredField* findStoredField(const std::string& name);

// A value of the image outside its valid range.
struct ImageProblem {
    std::string field;     // the field's name ("bandY", "musicBlock", ...)
    size_t byte = 0;       // offset in the image file of the value at fault
    size_t textByte = 0;   // scrollText problems: offset inside the text
    std::string message;   // what is wrong
    std::vector<std::string> related;  // other fields involved
};

// Every setting and block checked against its valid range; empty when the
// image is fit to play.
std::vector<ImageProblem> validateImage(const IntroImage& image);

// The file bytes of an image (run-time state is not stored).
std::vector<uint8_t> encodeImage(const IntroImage& image);

struct DecodeResult {
    std::unique_ptr<IntroImage> image;  // null on failure
    std::string error;                  // "byte N: what is wrong" (no file name)
    uint16_t version = 0;               // the format version read
};
// Reads an image from file bytes, checking size, magic, version, checksum
// and (with checkValues) every value. Run-time state starts as built. A
// version 1 image has no title: it is left empty.
DecodeResult decodeImage(const uint8_t* data, size_t size, bool checkValues = true);

uint32_t crc32Of(const uint8_t* data, size_t size);

}  // namespace retrace
