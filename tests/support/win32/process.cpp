// The processes of the tool tests on Windows (see process.h): CreateProcessW
// with three anonymous pipes, standard input written and standard error
// read by threads of their own while standard output is read here, so that
// no pipe fills while another waits.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <thread>

#include "tests/support/process.h"

namespace {

std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(std::size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(std::size_t(n - 1));
    return s;
}

// One argument as the C runtime's parser reads it back: quoted when it is
// empty or holds a space, a tab or a quote; backslashes doubled where a
// quote follows them.
std::wstring quoted(const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        q += c;
    }
    q.append(2 * slashes, L'\\');
    return q + L"\"";
}

std::string drain(HANDLE h) {
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    return out;
}

}  // namespace

std::vector<std::string> process_environment() {
    std::vector<std::string> out;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1)
        if (*p != L'=') out.push_back(narrow(p));  // "=C:=C:\..." are the drives' current directories
    FreeEnvironmentStringsW(block);
    return out;
}

RunResult process_run(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& input, std::vector<std::string> env) {
    RunResult r;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
    if (!CreatePipe(&in_r, &in_w, &inherit, 0)) return r;
    CreatePipe(&out_r, &out_w, &inherit, 0);
    CreatePipe(&err_r, &err_w, &inherit, 0);
    for (HANDLE ours : {in_w, out_r, err_r}) SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = quoted(wide(exe));
    for (const std::string& a : args) line += L" " + quoted(wide(a));
    std::wstring block;
    for (const std::string& e : env) block += wide(e) + L'\0';
    block += L'\0';
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_r;
    si.hStdOutput = out_w;
    si.hStdError = err_w;
    PROCESS_INFORMATION pi{};
    const std::wstring dir = wide(cwd);
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                        block.data(), cwd.empty() ? nullptr : dir.c_str(), &si, &pi);
    for (HANDLE theirs : {in_r, out_w, err_w}) CloseHandle(theirs);
    if (!started) {
        for (HANDLE ours : {in_w, out_r, err_r}) CloseHandle(ours);
        r.status = 127;
        return r;
    }
    std::thread feed([&] {
        DWORD put = 0;
        if (!input.empty()) WriteFile(in_w, input.data(), DWORD(input.size()), &put, nullptr);
        CloseHandle(in_w);
    });
    std::thread errors([&] { r.err = drain(err_r); });
    r.out = drain(out_r);
    errors.join();
    feed.join();
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.status = int(code);
    for (HANDLE h : {pi.hProcess, pi.hThread, out_r, err_r}) CloseHandle(h);
    return r;
}
