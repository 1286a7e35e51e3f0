// The entry of a module. It runs the gateway with the floating-point environment
// the computation needs (round to nearest, every exception masked, no flushing
// of subnormals), restores the caller's environment, and only then, in its
// outermost frame where every C++ object of the call is gone, reports a failure
// through the host. Hosts differ in how their error operation leaves a function,
// so nothing owning may be alive when it runs.
#include <cfenv>
#include <cstdio>
#include <exception>
#include <new>

#include "host/mexmain.h"

namespace {

// Copies text into a fixed buffer that outlives the C++ objects of the call.
void keep_message(char (&buffer)[1024], const char* text)
{
    std::snprintf(buffer, sizeof buffer, "%s", text);
}

}  // namespace

// The one symbol a module exports.
#if defined(_WIN32)
#define WARPMC_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define WARPMC_EXPORT __attribute__((visibility("default")))
#else
#define WARPMC_EXPORT
#endif

extern "C" WARPMC_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    char message[1024] = "";
    bool failed = false;
    bool interrupted = false;
    std::exception_ptr raised;  // the host's own interrupt, when it raised one
    std::fenv_t caller;
    std::fegetenv(&caller);
    std::fesetenv(FE_DFL_ENV);
    try {
        warpmc::mexfunction(nlhs, plhs, nrhs, prhs);
    } catch (const warpmc::Interrupted& e) {
        raised = e.raised();
        interrupted = true;
    } catch (const warpmc::CallError& e) {
        keep_message(message, e.what());
        failed = true;
    } catch (const std::bad_alloc&) {
        keep_message(message, "Out of memory: the call needs more memory than is available.");
        failed = true;
    } catch (const std::exception& e) {
        keep_message(message, e.what());
        failed = true;
    } catch (...) {
        keep_message(message, "Unexpected failure inside the module.");
        failed = true;
    }
    std::fesetenv(&caller);
    if (interrupted) warpmc::host::raise_interrupt(raised);
    if (failed) warpmc::host::error_message(message);
}
