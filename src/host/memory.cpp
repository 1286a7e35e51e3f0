#include "host/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace warpmc::host {

double physical_memory_bytes()
{
#if defined(_WIN32)
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) return static_cast<double>(status.ullTotalPhys);
    return 0;
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    return (pages > 0 && size > 0) ? static_cast<double>(pages) * static_cast<double>(size) : 0;
#else
    return 0;
#endif
}

namespace {

// The whole of a small file (C stdio: a call reads several of these, and
// streams cost several times more here).
bool read_text(const std::string& path, std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    text.clear();
    char buffer[1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return true;
}

// The value of a limit file in bytes; 0 for "max" and for the values that
// stand for no limit (cgroup v1 writes 2^63 rounded down to a page).
double limit_value(const std::string& text)
{
    const char* p = text.c_str();
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 10);
    if (end == p || v >= (1ULL << 62)) return 0;
    return static_cast<double>(v);
}

// The smallest limit in `file` from the folder `dir` up to `top` (the root of
// the hierarchy), both included; 0 where none is set.
double smallest_along(std::string dir, const std::string& top, const char* file)
{
    double best = 0;
    for (;;) {
        std::string text;
        if (read_text(dir + "/" + file, text)) {
            const double v = limit_value(text);
            if (v > 0 && (best == 0 || v < best)) best = v;
        }
        if (dir.size() <= top.size()) return best;
        const std::size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos || slash < top.size())
            dir = top;
        else
            dir.erase(slash);
    }
}

bool has_controller(const std::string& list, const std::string& name)
{
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ','))
        if (item == name) return true;
    return false;
}

}  // namespace

double cgroup_memory_limit(const std::string& proc_cgroup, const std::string& root)
{
    double best = 0;
    std::istringstream lines(proc_cgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // hierarchy:controllers:path, e.g. "0::/user.slice" (v2), "4:memory:/a/b" (v1)
        const std::size_t c1 = line.find(':');
        const std::size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
        std::string path = line.substr(c2 + 1);
        while (!path.empty() && path.back() == '/') path.pop_back();
        double v = 0;
        if (controllers.empty() && line.compare(0, c1, "0") == 0) {
            // The unified hierarchy: at the root, or beside the v1 ones.
            std::string probe;
            const std::string top = read_text(root + "/cgroup.controllers", probe) ? root : root + "/unified";
            v = smallest_along(top + path, top, "memory.max");
        } else if (has_controller(controllers, "memory")) {
            const std::string top = root + "/memory";
            v = smallest_along(top + path, top, "memory.limit_in_bytes");
        }
        if (v > 0 && (best == 0 || v < best)) best = v;
    }
    return best;
}

namespace {

// This process's use of memory, from /proc/self/statm (bytes; 0 where it
// cannot be told).
struct ProcessUse {
    double mapped = 0;    // the address space in use, which RLIMIT_AS counts
    double data = 0;      // data and stack, which RLIMIT_DATA counts (but the stack)
    double resident = 0;  // in memory
};

ProcessUse process_use()
{
    ProcessUse use;
    std::string text;
#if defined(__unix__) || defined(__APPLE__)
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || !read_text("/proc/self/statm", text)) return use;
    // size resident shared text lib data dt, in pages
    double field[6] = {};
    std::istringstream values(text);
    for (double& f : field) values >> f;
    use.mapped = field[0] * static_cast<double>(page);
    use.resident = field[1] * static_cast<double>(page);
    use.data = field[5] * static_cast<double>(page);
#endif
    return use;
}

}  // namespace

MemoryLimit memory_limit()
{
    MemoryLimit best;
    auto consider = [&best](MemoryLimit::Kind kind, double bytes) {
        bytes = std::max(bytes, 0.0);
        if (best.kind == MemoryLimit::None || bytes < best.bytes) best = {kind, bytes};
    };
    const double physical = physical_memory_bytes();
    if (physical > 0) consider(MemoryLimit::Physical, physical);
    // The limits first; what the process uses is read only where one is set.
    double space = 0, data = 0, group = 0;
#if defined(__unix__) || defined(__APPLE__)
    struct rlimit r;
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY) space = static_cast<double>(r.rlim_cur);
    if (getrlimit(RLIMIT_DATA, &r) == 0 && r.rlim_cur != RLIM_INFINITY) data = static_cast<double>(r.rlim_cur);
#endif
#if defined(__linux__)
    std::string groups;
    if (read_text("/proc/self/cgroup", groups)) group = cgroup_memory_limit(groups, "/sys/fs/cgroup");
#endif
    if (space > 0 || data > 0 || group > 0) {
        const ProcessUse use = process_use();
        if (space > 0) consider(MemoryLimit::AddressSpace, space - use.mapped);
        if (data > 0) consider(MemoryLimit::DataSize, data - use.data);
        if (group > 0) consider(MemoryLimit::ControlGroup, group - use.resident);
    }
    return best;
}

}  // namespace warpmc::host
