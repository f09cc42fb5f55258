/* SPDX-License-Identifier: BSD-2-Clause */
/* sornel._sornel: libsornel's compression and inflation as Python calls,
 * through the library's public C interface alone. One build serves every
 * CPython from 3.8 on: the limited API of 3.8, and the stable ABI (.abi3.so). */
#define PY_SSIZE_T_CLEAN
#define Py_LIMITED_API 0x03080000
#include <Python.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

#include "byte_view.h"
#include "sornel.h"

/* Declared here, not in the 3.8 limited headers: see byte_view.h. */
PyAPI_FUNC(int) PyObject_GetBuffer(PyObject* obj, ByteView* view, int flags);
PyAPI_FUNC(void) PyBuffer_Release(ByteView* view);

/* --- one thread's work memory ---------------------------------------------
 * A context is about 640 KB: made on a thread's first call, kept for all its
 * later calls, and freed when the thread ends or the interpreter finishes.
 * It lives in a capsule in the thread's state dictionary (the dictionary
 * that CPython keeps for each thread of each interpreter and clears when that
 * thread state is cleared), so the interpreter itself frees it at both ends,
 * and no two interpreters, and no two threads, ever share one.
 *
 * Beside the context: room for the largest result. The limited API cannot
 * shrink a bytes object (_PyBytes_Resize is not in it), and a result's size
 * is known only once it is made, so it is made here and copied into a bytes
 * object of its exact size. */
typedef struct {
    sornel_context* ctx;
    unsigned char result[SORNEL_MAX_COMPRESSED];
} Work;

_Static_assert(SORNEL_MAX_COMPRESSED >= SORNEL_MAX_INPUT, "the result room holds an inflated input too");
_Static_assert(SORNEL_COMPRESS_BOUND(SORNEL_MAX_INPUT) <= SORNEL_MAX_COMPRESSED, "and any compressed file");

static const char kWorkCapsuleName[] = "sornel._sornel.Work";

/* The work memories alive in the process, in every interpreter; read by the
 * tests through _contexts_alive(). */
static atomic_long worksAlive;

static void freeWork(PyObject* capsule) {
    Work* const work = (Work*)PyCapsule_GetPointer(capsule, kWorkCapsuleName);
    if (work == NULL) {
        PyErr_Clear();
        return;
    }
    sornel_free(work->ctx);
    free(work);
    atomic_fetch_sub(&worksAlive, 1);
}

/* --- the module's state, one per module object ------------------------------ */

typedef struct {
    PyObject* error;   /* sornel.SornelError */
    PyObject* workKey; /* the key of the work capsule in a thread's state dictionary */
} ModuleState;

static ModuleState* stateOf(PyObject* module) { return (ModuleState*)PyModule_GetState(module); }

/* The capsule of this thread's Work, made on the thread's first call: a new
 * reference, or NULL with an exception set. The caller holds the reference
 * while the call runs without the interpreter lock: should the interpreter
 * clear the thread's dictionary meanwhile (a daemon thread still coding at
 * exit), the work memory then outlives it instead of being freed under the
 * call. (A thread of C code that takes a fresh thread state for each call,
 * through PyGILState_Ensure, also gets a fresh work memory each time: it is
 * freed with that thread state.) */
static PyObject* getWork(ModuleState* state, Work** work) {
    PyObject* const dict = PyThreadState_GetDict();
    if (dict == NULL) {
        PyErr_SetString(PyExc_RuntimeError, "sornel: this thread has no Python thread state");
        return NULL;
    }
    PyObject* capsule = PyDict_GetItemWithError(dict, state->workKey);
    if (capsule != NULL) {
        Py_INCREF(capsule);
    } else {
        if (PyErr_Occurred()) return NULL;
        Work* const made = (Work*)malloc(sizeof(Work));
        sornel_context* const ctx = made != NULL ? sornel_create() : NULL;
        if (ctx == NULL) {
            free(made);
            PyErr_NoMemory();
            return NULL;
        }
        made->ctx = ctx;
        atomic_fetch_add(&worksAlive, 1);
        capsule = PyCapsule_New(made, kWorkCapsuleName, freeWork);
        if (capsule == NULL) {
            sornel_free(ctx);
            free(made);
            atomic_fetch_sub(&worksAlive, 1);
            return NULL;
        }
        if (PyDict_SetItem(dict, state->workKey, capsule) != 0) {
            Py_DECREF(capsule);
            return NULL;
        }
    }
    *work = (Work*)PyCapsule_GetPointer(capsule, kWorkCapsuleName);
    if (*work == NULL) {
        Py_DECREF(capsule);
        return NULL;
    }
    return capsule;
}

/* --- arguments and errors ---------------------------------------------------- */

/* The bytes of `data` where they lie, held until releaseBytes: its exporter
 * (a bytearray, an mmap) can neither be resized nor closed meanwhile. 0, or
 * -1 with a TypeError, as zlib gives for a str or a non-contiguous view. */
static int holdBytes(PyObject* data, ByteView* view) {
    if (PyObject_GetBuffer(data, view, SORNEL_BUFFER_SIMPLE) == 0) return 0;
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_BufferError)) return -1;
    PyErr_Clear();
    PyObject* const name = PyObject_GetAttrString((PyObject*)Py_TYPE(data), "__name__");
    if (name == NULL) return -1;
    PyErr_Format(PyExc_TypeError, "a C-contiguous bytes-like object is required, not '%U'", name);
    Py_DECREF(name);
    return -1;
}

static PyObject* raiseStatus(ModuleState* state, sornel_status status) {
    const char* name = NULL;
    switch (status) {
        case SORNEL_ZERO_BYTE: name = "zero_byte"; break;
        case SORNEL_TOO_LARGE: name = "too_large"; break;
        case SORNEL_NOT_VALID: name = "not_valid"; break;
        default: break;
    }
    const char* const text = sornel_status_text(status);
    if (name == NULL) {
        /* The module always gives room enough and sound arguments. */
        PyErr_Format(PyExc_SystemError, "libsornel refused a call it should take: %s", text);
        return NULL;
    }
    PyObject* const error = PyObject_CallFunction(state->error, "s", text);
    if (error == NULL) return NULL;
    PyObject* const nameObject = PyUnicode_FromString(name);
    if (nameObject != NULL && PyObject_SetAttrString(error, "status", nameObject) == 0)
        PyErr_SetObject(state->error, error);
    Py_XDECREF(nameObject);
    Py_DECREF(error);
    return NULL;
}

/* --- the calls ----------------------------------------------------------------- */

typedef sornel_status (*Coding)(sornel_context*, const void*, size_t, void*, size_t, size_t*);

/* One compression or inflation of `data` into a new bytes object. The lock is
 * released for the coding alone: the bytes are held, the work memory is this
 * thread's, and nothing of Python is touched meanwhile. The result is copied
 * out before the bytes are released, since a release may run Python code
 * (a class's __release_buffer__) and with it another call on this thread. */
static PyObject* code(PyObject* module, PyObject* data, Coding coding, size_t capacity) {
    ModuleState* const state = stateOf(module);
    ByteView view;
    if (holdBytes(data, &view) != 0) return NULL;
    Work* work = NULL;
    PyObject* const capsule = getWork(state, &work);
    if (capsule == NULL) {
        PyBuffer_Release(&view);
        return NULL;
    }
    size_t size = 0;
    sornel_status status;
    Py_BEGIN_ALLOW_THREADS
    status = coding(work->ctx, view.buf, (size_t)view.len, work->result, capacity, &size);
    Py_END_ALLOW_THREADS
    PyObject* const result = status == SORNEL_OK ? PyBytes_FromStringAndSize((const char*)work->result, (Py_ssize_t)size)
                                                 : raiseStatus(state, status);
    Py_DECREF(capsule);
    PyBuffer_Release(&view);
    return result;
}

PyDoc_STRVAR(compressDoc,
             "compress($module, data, /)\n--\n\n"
             "Compress data into a Sornel file: the very bytes that `sornel c` writes.\n\n"
             "data is any C-contiguous bytes-like object (bytes, bytearray, memoryview,\n"
             "array, mmap, ...), read where it lies. It holds at most MAX_INPUT bytes\n"
             "and no byte of value 0. The result is at most compress_bound(len(data))\n"
             "bytes; an empty input gives a file of 10 bytes.\n\n"
             "Raises SornelError with status 'zero_byte' for an input with a byte 0,\n"
             "'too_large' for one over MAX_INPUT bytes or whose codes do not fit, and\n"
             "TypeError for a str or another object that is not bytes-like.\n"
             "Runs without the global interpreter lock: threads compress in parallel.");

static PyObject* sornelCompress(PyObject* module, PyObject* data) {
    return code(module, data, sornel_compress, sizeof(((Work*)0)->result));
}

PyDoc_STRVAR(decompressDoc,
             "decompress($module, data, /)\n--\n\n"
             "Inflate a Sornel file back into the bytes it was made from: the bytes\n"
             "that `sornel i` writes for it.\n\n"
             "data is any C-contiguous bytes-like object holding exactly one file; the\n"
             "result holds at most MAX_INPUT bytes.\n\n"
             "Raises SornelError with status 'not_valid' for bytes that break the layout\n"
             "of a Sornel file (too short, too long, a field out of range). The format\n"
             "has no checksum: damage that keeps the layout inflates to other bytes.\n"
             "Runs without the global interpreter lock: threads inflate in parallel.");

static PyObject* sornelDecompress(PyObject* module, PyObject* data) {
    return code(module, data, sornel_inflate, SORNEL_MAX_INPUT);
}

PyDoc_STRVAR(compressBoundDoc,
             "compress_bound($module, n, /)\n--\n\n"
             "The most bytes that compress() makes of an input of n bytes; 0 when n is\n"
             "above MAX_INPUT, since no such input is compressed. n is an int of 0 or\n"
             "more.");

static PyObject* sornelCompressBound(PyObject* module, PyObject* arg) {
    (void)module;
    PyObject* const index = PyNumber_Index(arg);
    if (index == NULL) return NULL;
    const Py_ssize_t n = PyLong_AsSsize_t(index);
    Py_DECREF(index);
    if (n == -1 && PyErr_Occurred()) return NULL;
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "compress_bound() takes a size of 0 or more");
        return NULL;
    }
    return PyLong_FromSize_t(sornel_compress_bound((size_t)n));
}

PyDoc_STRVAR(contextsAliveDoc,
             "_contexts_alive($module, /)\n--\n\n"
             "The work memories (a context each) alive in the process: one for each\n"
             "thread of each interpreter that has made a call and not ended. For the\n"
             "tests.");

static PyObject* sornelContextsAlive(PyObject* module, PyObject* unused) {
    (void)module;
    (void)unused;
    return PyLong_FromLong(atomic_load(&worksAlive));
}

static PyMethodDef methods[] = {
    {"compress", sornelCompress, METH_O, compressDoc},
    {"decompress", sornelDecompress, METH_O, decompressDoc},
    {"compress_bound", sornelCompressBound, METH_O, compressBoundDoc},
    {"_contexts_alive", sornelContextsAlive, METH_NOARGS, contextsAliveDoc},
    {NULL, NULL, 0, NULL},
};

/* --- the module ---------------------------------------------------------------- */

PyDoc_STRVAR(errorDoc,
             "A refused compression or inflation. A ValueError; its message is the\n"
             "library's text, and its attribute status names the reason: 'zero_byte'\n"
             "(the input holds a byte of value 0), 'too_large' (over MAX_INPUT bytes,\n"
             "or codes that do not fit) or 'not_valid' (not a valid Sornel file).");

static int execModule(PyObject* module) {
    ModuleState* const state = stateOf(module);
    state->error = PyErr_NewExceptionWithDoc("sornel.SornelError", errorDoc, PyExc_ValueError, NULL);
    if (state->error == NULL) return -1;
    Py_INCREF(state->error);
    if (PyModule_AddObject(module, "SornelError", state->error) != 0) {
        Py_DECREF(state->error);
        return -1;
    }
    state->workKey = PyUnicode_InternFromString("sornel._sornel work memory");
    if (state->workKey == NULL) return -1;
    if (PyModule_AddIntConstant(module, "MAX_INPUT", SORNEL_MAX_INPUT) != 0 ||
        PyModule_AddIntConstant(module, "MAX_COMPRESSED", SORNEL_MAX_COMPRESSED) != 0 ||
        PyModule_AddStringConstant(module, "__version__", SORNEL_VERSION_STRING) != 0 ||
        PyModule_AddStringConstant(module, "library_version", sornel_version_string()) != 0)
        return -1;
    return 0;
}

static int traverseModule(PyObject* module, visitproc visit, void* arg) {
    ModuleState* const state = stateOf(module);
    if (state != NULL) Py_VISIT(state->error);
    return 0;
}

static int clearModule(PyObject* module) {
    ModuleState* const state = stateOf(module);
    if (state != NULL) {
        Py_CLEAR(state->error);
        Py_CLEAR(state->workKey);
    }
    return 0;
}

static void freeModule(void* module) { clearModule((PyObject*)module); }

PyDoc_STRVAR(moduleDoc, "The compiled part of the sornel package; import sornel instead.");

/* From 3.12 on, a module also says whether it may load into a subinterpreter
 * with a lock of its own; an older CPython refuses a slot it does not know,
 * so the slot is given only to 3.12 and later. This module may: it keeps no
 * Python object beyond its module state, its work memories belong to one
 * thread state each, and the library keeps no global state. (The two values
 * are Py_mod_multiple_interpreters and Py_MOD_PER_INTERPRETER_GIL_SUPPORTED,
 * which the 3.8 limited headers do not define.) */
#define SORNEL_MOD_MULTIPLE_INTERPRETERS 3
#define SORNEL_MOD_PER_INTERPRETER_GIL_SUPPORTED ((void*)2)

/* A slot holds a function's address as a void*, as CPython asks; ISO C
 * leaves that conversion to the platform, and every platform of CPython
 * makes it. */
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
static PyModuleDef_Slot slotsBefore312[] = {
    {Py_mod_exec, (void*)execModule},
    {0, NULL},
};

static PyModuleDef_Slot slotsFrom312[] = {
    {Py_mod_exec, (void*)execModule},
    {SORNEL_MOD_MULTIPLE_INTERPRETERS, SORNEL_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, NULL},
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

static struct PyModuleDef moduleBefore312 = {
    PyModuleDef_HEAD_INIT, "_sornel",      moduleDoc,     sizeof(ModuleState), methods, slotsBefore312,
    traverseModule,        clearModule,    freeModule,
};

static struct PyModuleDef moduleFrom312 = {
    PyModuleDef_HEAD_INIT, "_sornel",      moduleDoc,     sizeof(ModuleState), methods, slotsFrom312,
    traverseModule,        clearModule,    freeModule,
};

/* The version of the running interpreter, from its version text ("3.12.1 ..."):
 * Py_Version, the number, is in the limited API only from 3.11 on. */
static int runsFrom312(void) {
    int major = 0, minor = 0;
    if (sscanf(Py_GetVersion(), "%d.%d", &major, &minor) != 2) return 0;
    return major > 3 || (major == 3 && minor >= 12);
}

PyMODINIT_FUNC PyInit__sornel(void) { return PyModuleDef_Init(runsFrom312() ? &moduleFrom312 : &moduleBefore312); }
