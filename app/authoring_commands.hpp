// SPDX-License-Identifier: GPL-3.0-or-later
// The authoring subcommands of the retrace program: pack, check, unpack, new.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace retrace {

// Registers the subcommands on the app; a subcommand's callback sets exitCode.
void addAuthoringCommands(CLI::App& app, int& exitCode);

// Given where a project, an image or a program belongs (play, render, pack,
// check): for a picture, what it is and the two steps that make a show of
// it; for a console font, where it goes. nullopt for any other file, and for
// a stream, which only the command itself reads.
std::optional<std::string> pictureOrFontAdvice(const std::string& path);

// Whether path is a regular file whose first bytes are a picture's (PNG,
// JPEG, GIF, BMP). Streams are not opened.
bool isPictureFile(const std::string& path);

}  // namespace retrace
