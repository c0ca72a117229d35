// watch.exe PROGRAM [ARGUMENTS...]: starts a Windows program and reports, one line
// at a time on standard output, what it shows, so that a script can drive it from
// outside with the keyboard and know when to look. Lines, fields separated by tabs:
//   started  PID
//   window   HANDLE  CAPTION  X Y WIDTH HEIGHT  OWNER   a top-level window appeared
//   control  HANDLE  ID  CLASS  ENABLED  TEXT           each of its visible controls
//   end      HANDLE                                     the end of the window's report
//   gone     HANDLE  CAPTION                            the window was closed
//   ended    EXITCODE
// A window is reported again when its caption, its controls' texts or their
// states change. Line breaks in texts are written as \n. Exits with 0 once the
// program has ended, 2 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') continue;
        else if (c == '\t') out += ' ';
        else out += c;
    }
    return out;
}

std::string TextOf(HWND hwnd) {
    char buffer[1024] = {};
    ::SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                          2000, nullptr);
    return buffer;
}

std::string ClassOf(HWND hwnd) {
    char name[64] = {};
    ::GetClassNameA(hwnd, name, sizeof name);
    return name;
}

std::string Handle(HWND hwnd) {
    char text[24];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(hwnd)));
    return text;
}

struct Search {
    DWORD process;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM lParam) {
    auto* s = reinterpret_cast<Search*>(lParam);
    DWORD process = 0;
    ::GetWindowThreadProcessId(hwnd, &process);
    if (process == s->process && ::IsWindowVisible(hwnd)) s->found.push_back(hwnd);
    return TRUE;
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM lParam) {
    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
    return TRUE;
}

// Everything reported about one window, as the lines that report it.
std::string Describe(HWND hwnd) {
    RECT r{};
    ::GetWindowRect(hwnd, &r);
    char geometry[64];
    std::snprintf(geometry, sizeof geometry, "%ld %ld %ld %ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
    HWND owner = ::GetWindow(hwnd, GW_OWNER);
    std::string lines = "window\t" + Handle(hwnd) + "\t" + Escape(TextOf(hwnd)) + "\t" + geometry + "\t" +
                        (owner != nullptr ? Handle(owner) : std::string("-")) + "\n";
    std::vector<HWND> children;
    ::EnumChildWindows(hwnd, CollectChild, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        if (!::IsWindowVisible(child)) continue;
        lines += "control\t" + Handle(child) + "\t" + std::to_string(::GetDlgCtrlID(child)) + "\t" + ClassOf(child) +
                 "\t" + (::IsWindowEnabled(child) ? "1" : "0") + "\t" + Escape(TextOf(child)) + "\n";
    }
    return lines + "end\t" + Handle(hwnd) + "\n";
}

void Say(const std::string& lines) {
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: watch PROGRAM [ARGUMENTS...]\n");
        return 64;
    }
    std::string command;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) command += ' ';
        command += '"' + std::string(argv[i]) + '"';
    }
    // The program starts in its own folder, as from a double click.
    std::string folder = argv[1];
    const auto slash = folder.find_last_of("\\/");
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        std::fprintf(stderr, "watch: cannot start %s (error %lu)\n", argv[1], ::GetLastError());
        return 2;
    }
    Say("started\t" + std::to_string(process.dwProcessId) + "\n");

    std::map<HWND, std::string> shown;  // what was last reported of each window
    for (;;) {
        const bool ended = ::WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0;
        Search s{process.dwProcessId, {}};
        ::EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&s));
        std::map<HWND, std::string> now;
        for (HWND hwnd : s.found) now[hwnd] = Describe(hwnd);
        for (const auto& [hwnd, lines] : shown)
            if (now.count(hwnd) == 0) {
                const std::string first = lines.substr(0, lines.find('\n'));
                const std::string caption = first.substr(first.find('\t', 7) + 1);
                Say("gone\t" + Handle(hwnd) + "\t" + caption.substr(0, caption.find('\t')) + "\n");
            }
        for (const auto& [hwnd, lines] : now) {
            auto it = shown.find(hwnd);
            if (it == shown.end() || it->second != lines) Say(lines);
        }
        shown = std::move(now);
        if (ended) break;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    Say("ended\t" + std::to_string(code) + "\n");
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return 0;
}
