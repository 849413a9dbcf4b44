// SPDX-License-Identifier: GPL-3.0-or-later
// What the studio's builds make of a project's files, each product kept
// with the bytes it was made from and the settings it depends on, so that a
// build after an edit makes again only what the edit changed: after an edit
// of the text no picture is converted, no font or tune read and no settings
// parsed (the text is converted, the project checked and the image written
// as every build does them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "authoring/picture.hpp"
#include "authoring/project.hpp"

namespace retrace {

// Products of one type each made by a function of the bytes and the
// settings alone, found again by both. The least recently used go first
// once the kept bytes (the files' and the products') pass a bound; the
// products of one build are all kept, whatever their size.
class ProductCache {
public:
    static constexpr size_t kKeptBytes = size_t{96} << 20;

    // The product of `bytes` under `settings`: the one kept, or the one
    // make() gives (then kept).
    template <class Product, class Make>
    const Product& get(const std::vector<uint8_t>& bytes, const std::string& settings, Make&& make) {
        const std::type_index type(typeid(Product));
        for (auto at = entries_.begin(); at != entries_.end(); ++at) {
            if (at->type == type && at->settings == settings && at->bytes == bytes) {
                entries_.splice(entries_.begin(), entries_, at);  // the most recently used first
                at->build = builds_;
                return *static_cast<const Product*>(at->product.get());
            }
        }
        auto product = std::make_shared<const Product>(make());
        ++made_;
        entries_.push_front({type, settings, bytes, product, sizeof(Product) + bytes.size() + settings.size(), builds_});
        kept_ += entries_.front().size;
        trim();
        return *product;
    }

    // A build starts: what it uses is kept through it.
    void startBuild() { ++builds_; }
    // How many products were made (not found): what the builds did anew.
    uint64_t made() const { return made_; }
    size_t keptBytes() const { return kept_; }

private:
    struct Entry {
        std::type_index type;
        std::string settings;
        std::vector<uint8_t> bytes;
        std::shared_ptr<const void> product;
        size_t size = 0;
        uint64_t build = 0;  // the last build that used it
    };

    void trim() {
        while (kept_ > kKeptBytes && !entries_.empty() && entries_.back().build != builds_) {
            kept_ -= entries_.back().size;
            entries_.pop_back();
        }
    }

    std::list<Entry> entries_;  // the most recently used first
    size_t kept_ = 0;
    uint64_t made_ = 0;
    uint64_t builds_ = 0;
};

// A project's inputs whose products are kept in a ProductCache: the files
// come from read() and the pictures from convertPicture() of the class
// that derives from it; the fonts, tunes and settings are made as every
// build makes them.
class CachingInputs : public ProjectInputs {
public:
    ProductCache products;

    std::optional<std::string> picture(const std::vector<uint8_t>& bytes, const std::string& name,
                                       const PictureOptions& options, DecodedPicture& out) final;
    std::optional<std::string> font(const std::vector<uint8_t>& bytes, FontFormat format, FontFile& out) final;
    std::optional<TuneError> tune(const std::vector<uint8_t>& bytes, const std::string& format, int articulation,
                                  MusicBlock& out, std::vector<TextPlace>& notePlaces) final;
    std::shared_ptr<const ProjectSettings> settings(const std::string& path, const std::vector<uint8_t>& bytes) final;

protected:
    // The picture converted (as ProjectInputs::picture), when no
    // conversion of the same bytes, name and options is kept.
    virtual std::optional<std::string> convertPicture(const std::vector<uint8_t>& bytes, const std::string& name,
                                                      const PictureOptions& options, DecodedPicture& out) = 0;
};

}  // namespace retrace
