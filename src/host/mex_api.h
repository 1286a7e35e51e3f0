// The host operations the gateways use, over the host's extension interface
// (mex.h). Octave and MATLAB both provide these calls; this header is the one
// place that names them, so that a host difference stays in one seam.
#pragma once

#include <cstddef>
#include <exception>

#include "mex.h"
#if defined(HAVE_OCTAVE)
#include "quit.h"
#else
// MATLAB's pending-interrupt flag: a library call (libut) that MATLAB does not
// document. This branch is untested here: there is no MATLAB on the build
// machines.
extern "C" bool utIsInterruptPending(void);
extern "C" bool utSetInterruptPending(bool);
#endif

namespace warpmc::host {

inline double* get_pr(const mxArray* a) { return mxGetPr(a); }
inline std::size_t get_m(const mxArray* a) { return static_cast<std::size_t>(mxGetM(a)); }
inline std::size_t get_n(const mxArray* a) { return static_cast<std::size_t>(mxGetN(a)); }
inline std::size_t get_numel(const mxArray* a) { return static_cast<std::size_t>(mxGetNumberOfElements(a)); }
// Extent k of an array (0 rows, 1 columns, 2 pages, ...); 1 past its dimensions.
inline std::size_t get_dim(const mxArray* a, std::size_t k)
{
    const std::size_t n = static_cast<std::size_t>(mxGetNumberOfDimensions(a));
    return k < n ? static_cast<std::size_t>(mxGetDimensions(a)[k]) : 1;
}
inline std::size_t get_ndims(const mxArray* a) { return static_cast<std::size_t>(mxGetNumberOfDimensions(a)); }

// A real, full (not sparse), double array: the only kind whose data the modules read.
inline bool is_real_full_double(const mxArray* a)
{
    return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

// A new real double matrix, every element 0.0.
inline mxArray* create_double_matrix(std::size_t rows, std::size_t cols)
{
    return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL);
}

// The class identifier of double arrays. MATLAB looks it up by name; Octave has
// no such lookup and names the identifier directly.
inline mxClassID double_class_id()
{
#if defined(HAVE_OCTAVE)
    return mxDOUBLE_CLASS;
#else
    return mxClassIDFromClassName("double");
#endif
}

// A new real double array of three dimensions, every element 0.0.
inline mxArray* create_double_array3(std::size_t d1, std::size_t d2, std::size_t d3)
{
    const mwSize dims[3] = {static_cast<mwSize>(d1), static_cast<mwSize>(d2), static_cast<mwSize>(d3)};
    return mxCreateNumericArray(3, dims, double_class_id(), mxREAL);
}

// A new real double array of `ndims` dimensions, every element 0.0.
inline mxArray* create_double_array(int ndims, const std::size_t* dims)
{
    mwSize d[8] = {};
    for (int k = 0; k < ndims && k < 8; ++k) d[k] = static_cast<mwSize>(dims[k]);
    return mxCreateNumericArray(static_cast<mwSize>(ndims), d, double_class_id(), mxREAL);
}

// A new logical matrix, every element false, and its data as bytes (0 or 1).
static_assert(sizeof(mxLogical) == 1, "a logical element is one byte");
inline mxArray* create_logical_matrix(std::size_t rows, std::size_t cols)
{
    return mxCreateLogicalMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols));
}
inline unsigned char* get_logicals(mxArray* a) { return reinterpret_cast<unsigned char*>(mxGetLogicals(a)); }

// A new 1 x 1 struct with the given field names, every field empty; a field
// takes ownership of the array it is set to.
inline mxArray* create_struct(const char** names, int count) { return mxCreateStructMatrix(1, 1, count, names); }
inline void set_field(mxArray* s, const char* name, mxArray* value) { mxSetField(s, 0, name, value); }

// Ends the invocation with a message; does not return. Call it only from the
// outermost frame of the entry, where no owning C++ object is alive.
inline void error_message(const char* text) { mexErrMsgTxt(text); }

// Whether the user interrupted the call; only on the host's calling thread.
// Octave: a caught signal is handled as every built-in function handles it
// (octave_quit). For Ctrl-C (SIGINT) that raises Octave's interrupt; for a
// termination signal (SIGTERM, SIGHUP) Octave's handling (saving the
// workspace where it is configured to) and then its exit; other signals
// raise nothing and the call goes on. What was raised is kept in `raised`,
// for raise_interrupt. MATLAB: its pending-interrupt flag.
inline bool interrupt_pending(std::exception_ptr& raised)
{
#if defined(HAVE_OCTAVE)
    try {
        octave_quit();
    } catch (...) {
        raised = std::current_exception();
        return true;
    }
    return false;
#else
    (void)raised;
    return utIsInterruptPending();
#endif
}

// Ends an interrupted invocation as the host ends an interrupted built-in;
// does not return. Only from the outermost frame of the entry, like
// error_message. Octave: what its check raised, raised again (the interrupt
// returns to the prompt, the exit exits). MATLAB (untested): the flag is
// cleared and the call ends with an error.
inline void raise_interrupt(const std::exception_ptr& raised)
{
#if defined(HAVE_OCTAVE)
    if (raised) std::rethrow_exception(raised);
    throw octave::interrupt_exception();
#else
    (void)raised;
    utSetInterruptPending(false);
    mexErrMsgIdAndTxt("warpmc:interrupted", "Interrupted by the user.");
#endif
}

}  // namespace warpmc::host
