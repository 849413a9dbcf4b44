// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.hpp"

#include "files/file_util.hpp"

namespace retrace {

void refuseEmptyValues(CLI::App& app) {
    for (CLI::Option* option : app.get_options()) {
        if (option->get_type_size() == 0) continue;  // a flag
        // First of the option's checks: a range check would call "" a number out of range.
        option->transform(CLI::Validator(
            [](std::string& value) -> std::string {
                return value.empty() ? "the value is empty: give one, or leave the option out" : "";
            },
            ""));
    }
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) refuseEmptyValues(*sub);
}

std::string parseErrorText(const CLI::ParseError& e) { return shownName(e.what()); }

}  // namespace retrace
