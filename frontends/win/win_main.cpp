// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows program's entry. It is a GUI program (no console window opens
// when it is double-clicked); started from cmd.exe or PowerShell it writes
// to the console it was started from. Output that is redirected (a file, a
// pipe) stays where it was sent. Text goes out as UTF-8 with \n as it is
// (binary mode: no \r\n), so `render --state -` gives the bytes Linux gives.
// The arguments are taken in UTF-16 and handed on in UTF-8. Started with
// nowhere to write (a double-click), a failure is told in a message box.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/player_main.hpp"
#include "files/windows/wide_text.hpp"

namespace {

bool usable(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Standard output and error: as given when they lead somewhere, otherwise
// the parent's console when there is one. False when the program has
// nowhere to write (started by a double-click).
bool connectOutput() {
    const bool out = usable(STD_OUTPUT_HANDLE), err = usable(STD_ERROR_HANDLE);
    bool connected = err;
    if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        SetConsoleOutputCP(CP_UTF8);
        if (!out) (void)std::freopen("CONOUT$", "w", stdout);
        if (!err) connected = std::freopen("CONOUT$", "w", stderr) != nullptr;
        std::fputs("\n", stdout);  // the prompt the console printed is on this line
    }
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return connected;
}

// A failure nobody could read about: a message box says where to see why.
void showFailure(const std::wstring& self, int code) {
    const size_t slash = self.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? self : self.substr(slash + 1);
    const std::wstring text = name + L" could not play its show (exit code " + std::to_wstring(code) +
                              L"). Start it from a command prompt (cmd.exe or PowerShell) to read why.";
    MessageBoxW(nullptr, text.c_str(), name.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool connected = connectOutput();
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(retrace::narrowed(argv[i]));
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const int code = retrace::playerMain(argc, pointers.data());
    std::fflush(stdout);
    std::fflush(stderr);
    if (!connected && code != 0) showFailure(argc > 0 ? argv[0] : L"", code);
    return code;
}
