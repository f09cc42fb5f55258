/* SPDX-License-Identifier: BSD-2-Clause */
/* sornel._sornel: libsornel's compression and inflation as Python calls,
 * through the library's public C interface alone. One build serves every
 * CPython from 3.8 on: the limited API of 3.8, and the stable ABI (.abi3.so). */
#define PY_SSIZE_T_CLEAN
#define Py_LIMITED_API 0x03080000
#include <Python.h>

#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "byte_view.h"
#include "sornel.h"

/* Declared here, not in the 3.8 limited headers: see byte_view.h. */
PyAPI_FUNC(int) PyObject_GetBuffer(PyObject* obj, ByteView* view, int flags);
PyAPI_FUNC(void) PyBuffer_Release(ByteView* view);

/* --- one thread's work memory ---------------------------------------------
 * A context is about 650 KB: made on a thread's first call, kept for all its
 * later calls, and freed when the thread ends or the interpreter finishes.
 * It lives in a capsule in the thread's state dictionary (the dictionary
 * that CPython keeps for each thread of each interpreter and clears when that
 * thread state is cleared), so the interpreter itself frees it at both ends,
 * and no two interpreters, and no two threads, ever share one.
 *
 * Beside the context: room for the largest result of a compression, whose
 * size is known only once it is made (the limited API cannot shrink a bytes
 * object), and room for a copy of an input that could change during the
 * call. */
typedef struct {
    sornel_context* ctx;
    /* Set while a call uses this memory: a call made meanwhile on the same
     * thread (by a class's __release_buffer__) gets work memory of its own. */
    int busy;
    unsigned char result[SORNEL_MAX_COMPRESSED];
    unsigned char input[SORNEL_MAX_COMPRESSED + 1];
} Work;

_Static_assert(SORNEL_MAX_COMPRESSED >= SORNEL_MAX_INPUT, "the input room holds any input of a compression");
_Static_assert(SORNEL_COMPRESS_BOUND(SORNEL_MAX_INPUT) <= SORNEL_MAX_COMPRESSED, "the result room any compressed file");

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

/* A new work memory in a capsule that frees it, or NULL with MemoryError. */
static PyObject* newWork(void) {
    Work* const made = (Work*)malloc(sizeof(Work));
    sornel_context* const ctx = made != NULL ? sornel_create() : NULL;
    if (ctx == NULL) {
        free(made);
        PyErr_NoMemory();
        return NULL;
    }
    made->ctx = ctx;
    made->busy = 0;
    atomic_fetch_add(&worksAlive, 1);
    PyObject* const capsule = PyCapsule_New(made, kWorkCapsuleName, freeWork);
    if (capsule == NULL) {
        sornel_free(ctx);
        free(made);
        atomic_fetch_sub(&worksAlive, 1);
    }
    return capsule;
}

/* --- the module's state, one per module object ------------------------------ */

typedef struct {
    PyObject* error;   /* sornel.SornelError */
    PyObject* workKey; /* the key of the work capsule in a thread's state dictionary */
} ModuleState;

static ModuleState* stateOf(PyObject* module) { return (ModuleState*)PyModule_GetState(module); }

/* The capsule of this thread's Work, made on the thread's first call, and
 * marked busy: a new reference, or NULL with an exception set; doneWith
 * gives it back. The caller holds the reference while the call runs without
 * the interpreter lock: should the interpreter clear the thread's dictionary
 * meanwhile (a daemon thread still coding at exit), the work memory then
 * outlives it instead of being freed under the call. A call made while the
 * thread's Work is busy gets one of its own for that call alone. (A thread
 * of C code that takes a fresh thread state for each call, through
 * PyGILState_Ensure, also gets a fresh work memory each time: it is freed
 * with that thread state.) */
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
        capsule = newWork();
        if (capsule == NULL) return NULL;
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
    if ((*work)->busy) {
        Py_DECREF(capsule);
        capsule = newWork();
        if (capsule == NULL) return NULL;
        *work = (Work*)PyCapsule_GetPointer(capsule, kWorkCapsuleName);
    }
    (*work)->busy = 1;
    return capsule;
}

static void doneWith(PyObject* capsule, Work* work) {
    work->busy = 0;
    Py_DECREF(capsule);
}

/* --- arguments and errors ---------------------------------------------------- */

/* The bytes of `data`, held until releaseBytes. 0, or -1 with a TypeError, as
 * zlib gives for a str or a non-contiguous view. */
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

/* The bytes a call codes, taken with the lock held. A bytes object cannot
 * change: it is read where it lies, held by the caller's reference. Any
 * other object (a bytearray, an mmap that another process writes, a view of
 * either, even a read-only one) could change while the call runs without the
 * lock, and compression reads its input twice, to count and to code: its
 * bytes are copied into `room`, at most `limit` of them (the library refuses
 * a longer input before reading it), and the object is let go of at once.
 * 0, or -1 with an exception set. */
typedef struct {
    const unsigned char* bytes;
    size_t size;
} Input;

static int takeInput(PyObject* data, unsigned char* room, size_t limit, Input* input) {
    if (PyBytes_CheckExact(data)) {
        char* bytes = NULL;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(data, &bytes, &size) != 0) return -1;
        input->bytes = (const unsigned char*)bytes;
        input->size = (size_t)size;
        return 0;
    }
    ByteView view;
    if (holdBytes(data, &view) != 0) return -1;
    input->size = (size_t)view.len;
    if (input->size <= limit) {
        memcpy(room, view.buf, input->size);
        input->bytes = room;
    } else {
        input->bytes = NULL; /* refused for its size alone, never read */
    }
    PyBuffer_Release(&view);
    return 0;
}

/* SornelError(text) with its status, and its index in a batch when `index`
 * is 0 or more; NULL always. */
static PyObject* raiseStatusAt(ModuleState* state, sornel_status status, Py_ssize_t index) {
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
    PyObject* const indexObject = index >= 0 ? PyLong_FromSsize_t(index) : Py_None;
    if (index < 0) Py_INCREF(Py_None);
    if (nameObject != NULL && indexObject != NULL && PyObject_SetAttrString(error, "status", nameObject) == 0 &&
        PyObject_SetAttrString(error, "index", indexObject) == 0)
        PyErr_SetObject(state->error, error);
    Py_XDECREF(nameObject);
    Py_XDECREF(indexObject);
    Py_DECREF(error);
    return NULL;
}

static PyObject* raiseStatus(ModuleState* state, sornel_status status) { return raiseStatusAt(state, status, -1); }

/* --- the calls ----------------------------------------------------------------- */

/* The smallest input (of a compression) or result (of an inflation) for
 * which a call lets go of the interpreter lock. Letting go and taking it
 * back costs each thread a wake-up when other threads wait for the lock;
 * below this size the coding itself costs less, and a call keeps the lock
 * throughout, as hashlib does for small inputs. bench/python_bench.py
 * measures both sides of it. */
#ifndef SORNEL_UNLOCKED_FROM
#define SORNEL_UNLOCKED_FROM 2048
#endif

PyDoc_STRVAR(compressDoc,
             "compress($module, data, /)\n--\n\n"
             "Compress data into a Sornel file: the very bytes that `sornel c` writes.\n\n"
             "data is any C-contiguous bytes-like object (bytes, bytearray, memoryview,\n"
             "array, mmap, ...). It holds at most MAX_INPUT bytes and no byte of value 0.\n"
             "A bytes object is read where it lies; any other object is copied first,\n"
             "so the file is always that of one state of its bytes. The result is at\n"
             "most compress_bound(len(data)) bytes; an empty input gives a file of 10\n"
             "bytes.\n\n"
             "Raises SornelError with status 'zero_byte' for an input with a byte 0,\n"
             "'too_large' for one over MAX_INPUT bytes or whose codes do not fit, and\n"
             "TypeError for a str or another object that is not bytes-like.\n"
             "Inputs of 2 KB and more are compressed without the global interpreter\n"
             "lock, so threads compress them in parallel; smaller ones keep it, since\n"
             "letting go of it would cost more than they take. For many records,\n"
             "compress_many() codes them on threads of its own.");

/* The smallest compression result that is copied into its bytes object
 * without the lock. */
#ifndef SORNEL_UNLOCKED_COPY_FROM
#define SORNEL_UNLOCKED_COPY_FROM 8192
#endif

/* One compression into a new bytes object. The result is made in the work
 * memory, then copied into a bytes object of its exact size. */
static PyObject* sornelCompress(PyObject* module, PyObject* data) {
    ModuleState* const state = stateOf(module);
    Work* work = NULL;
    PyObject* const capsule = getWork(state, &work);
    if (capsule == NULL) return NULL;
    Input input;
    if (takeInput(data, work->input, SORNEL_MAX_INPUT, &input) != 0) {
        doneWith(capsule, work);
        return NULL;
    }
    size_t size = 0;
    sornel_status status;
    if (input.bytes == NULL) {
        status = SORNEL_TOO_LARGE;
    } else if (input.size >= SORNEL_UNLOCKED_FROM) {
        Py_BEGIN_ALLOW_THREADS
        status = sornel_compress(work->ctx, input.bytes, input.size, work->result, sizeof work->result, &size);
        Py_END_ALLOW_THREADS
    } else {
        status = sornel_compress(work->ctx, input.bytes, input.size, work->result, sizeof work->result, &size);
    }
    if (status != SORNEL_OK) {
        doneWith(capsule, work);
        return raiseStatus(state, status);
    }
    PyObject* const result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
    if (result != NULL) {
        char* const target = PyBytes_AsString(result);
        /* A large result lands in memory that is new to the process as often
         * as not: its pages are touched for the first time by this copy,
         * which then runs without the lock. */
        if (size >= SORNEL_UNLOCKED_COPY_FROM) {
            Py_BEGIN_ALLOW_THREADS
            memcpy(target, work->result, size);
            Py_END_ALLOW_THREADS
        } else {
            memcpy(target, work->result, size);
        }
    }
    doneWith(capsule, work);
    return result;
}

PyDoc_STRVAR(decompressDoc,
             "decompress($module, data, /)\n--\n\n"
             "Inflate a Sornel file back into the bytes it was made from: the bytes\n"
             "that `sornel i` writes for it.\n\n"
             "data is any C-contiguous bytes-like object holding exactly one file; the\n"
             "result holds at most MAX_INPUT bytes. Any object but bytes is copied\n"
             "first, as for compress().\n\n"
             "Raises SornelError with status 'not_valid' for bytes that break the layout\n"
             "of a Sornel file (too short, too long, a field out of range). The format\n"
             "has no checksum: damage that keeps the layout inflates to other bytes.\n"
             "Results of 2 KB and more are inflated without the global interpreter\n"
             "lock, so threads inflate them in parallel; decompress_many() codes many\n"
             "files on threads of its own.");

/* One inflation, straight into a new bytes object of the size that the
 * file's counts give: made before the lock is let go of, and written (its
 * pages touched) without it. Only a file that inflates to fewer bytes than
 * its counts say, which no compression writes, is copied into a shorter
 * one. */
static PyObject* sornelDecompress(PyObject* module, PyObject* data) {
    ModuleState* const state = stateOf(module);
    Work* work = NULL;
    PyObject* const capsule = getWork(state, &work);
    if (capsule == NULL) return NULL;
    Input input;
    if (takeInput(data, work->input, sizeof work->input, &input) != 0) {
        doneWith(capsule, work);
        return NULL;
    }
    if (input.bytes == NULL) {
        /* Longer than any file: its first bytes are as good as all of them. */
        input.bytes = work->input;
        input.size = 0;
    }
    size_t expected = 0;
    sornel_status status = sornel_inflated_size(input.bytes, input.size, &expected);
    if (status != SORNEL_OK) {
        doneWith(capsule, work);
        return raiseStatus(state, status);
    }
    PyObject* result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)expected);
    if (result == NULL) {
        doneWith(capsule, work);
        return NULL;
    }
    unsigned char* const target = (unsigned char*)PyBytes_AsString(result);
    size_t size = 0;
    if (expected >= SORNEL_UNLOCKED_FROM) {
        Py_BEGIN_ALLOW_THREADS
        status = sornel_inflate(work->ctx, input.bytes, input.size, target, expected, &size);
        Py_END_ALLOW_THREADS
    } else {
        status = sornel_inflate(work->ctx, input.bytes, input.size, target, expected, &size);
    }
    if (status != SORNEL_OK) {
        Py_DECREF(result);
        result = raiseStatus(state, status);
    } else if (size != expected) {
        PyObject* const shorter = PyBytes_FromStringAndSize((const char*)target, (Py_ssize_t)size);
        Py_DECREF(result);
        result = shorter;
    }
    doneWith(capsule, work);
    return result;
}

/* --- many records in one call ------------------------------------------------
 * The items are taken with the lock held: each bytes object held where it
 * lies, every other object's bytes copied into one block of the batch (so
 * that none can change meanwhile, and none stays held). Then the lock is let
 * go of once, and `threads` coders (the calling thread one of them) take the
 * items in runs, in order, each with a context of its own. A compression's
 * results go into blocks of the coder that made them, and the calling
 * thread, between its runs, takes the lock back to make the bytes objects
 * of those ready so far; an inflation's go straight into bytes objects made
 * beforehand, of the sizes that the files' counts give. A refused item
 * stops every coder from taking items after it: the first refused one is
 * reported. */

/* The items a coder takes at a time: few enough to share the work out
 * evenly, enough that taking them costs nothing beside coding them. */
#define SORNEL_BATCH_RUN 16

/* The most coder threads a call starts, whatever it asks for. */
#define SORNEL_MAX_THREADS 256

typedef struct {
    const unsigned char* bytes;
    size_t size;
    unsigned char* out;   /* where the result is */
    size_t outSize;       /* its size */
    size_t expected;      /* an inflation's size from the counts */
    sornel_status status;
    atomic_int done;      /* a compression's result is ready to be taken */
} Item;

/* One block of a coder's compression results. */
typedef struct Block {
    struct Block* next;
    size_t used;
    size_t room;
    unsigned char bytes[];
} Block;

#define SORNEL_BLOCK_ROOM ((size_t)256 * 1024)

typedef struct Batch Batch;

typedef struct {
    Batch* batch;
    sornel_context* ctx;
    Block* blocks;
    int failed; /* memory could not be had */
    pthread_t thread;
    int started;
} Coder;

struct Batch {
    Item* items;
    Py_ssize_t count;
    int inflating;
    atomic_long next;     /* the first item no coder has taken yet */
    atomic_long refused;  /* the first item refused so far, or count; -1 to stop */
    /* The calling thread's part in a compression: between its runs, it
     * takes the lock back now and then and makes the bytes objects of the
     * results ready so far, while the other coders go on. */
    Coder* maker;
    PyThreadState* saved;
    PyObject* results;
    Py_ssize_t made;      /* the results made: items 0 to made - 1 */
    Py_ssize_t ready;     /* the results seen ready: items 0 to ready - 1 */
    int makeFailed;       /* a bytes object could not be made: an exception is set */
};

/* The results ready at once that are worth taking the lock back for: the
 * lock may be held elsewhere, and waiting for it holds up this coder's own
 * share meanwhile. */
#define SORNEL_MAKE_AT_ONCE 512

static void lowerTo(atomic_long* value, long to) {
    long now = atomic_load(value);
    while (to < now && !atomic_compare_exchange_weak(value, &now, to)) {
    }
}

static unsigned char* roomFor(Coder* coder, size_t size) {
    Block* block = coder->blocks;
    if (block == NULL || block->room - block->used < size) {
        const size_t room = size > SORNEL_BLOCK_ROOM ? size : SORNEL_BLOCK_ROOM;
        Block* const made = (Block*)malloc(sizeof(Block) + room);
        if (made == NULL) return NULL;
        made->next = block;
        made->used = 0;
        made->room = room;
        coder->blocks = made;
        block = made;
    }
    unsigned char* const at = block->bytes + block->used;
    block->used += size;
    return at;
}

static void codeItem(Coder* coder, Item* item, unsigned char* result) {
    size_t size = 0;
    if (coder->batch->inflating) {
        item->status = sornel_inflate(coder->ctx, item->bytes, item->size, item->out, item->expected, &size);
        item->outSize = size;
        return;
    }
    if (item->bytes == NULL) {
        item->status = SORNEL_TOO_LARGE;
        return;
    }
    item->status = sornel_compress(coder->ctx, item->bytes, item->size, result, SORNEL_MAX_COMPRESSED, &size);
    if (item->status != SORNEL_OK) return;
    unsigned char* const kept = roomFor(coder, size);
    if (kept == NULL) {
        coder->failed = 1;
        return;
    }
    memcpy(kept, result, size);
    item->out = kept;
    item->outSize = size;
    atomic_store_explicit(&item->done, 1, memory_order_release);
}

static int isDone(Item* item) { return atomic_load_explicit(&item->done, memory_order_acquire); }

/* The bytes objects of the compression results ready, in order from the
 * first not made yet, with the lock taken back for them; nothing when
 * fewer than `atLeast` are ready. */
static void makeReady(Batch* batch, Py_ssize_t atLeast) {
    while (batch->ready < batch->count && isDone(&batch->items[batch->ready])) ++batch->ready;
    if (batch->ready - batch->made < atLeast || batch->makeFailed) return;
    PyEval_RestoreThread(batch->saved);
    Py_ssize_t i = batch->made;
    for (; i < batch->ready; ++i) {
        const Item* const item = &batch->items[i];
        PyObject* const made = PyBytes_FromStringAndSize((const char*)item->out, (Py_ssize_t)item->outSize);
        if (made == NULL) {
            batch->makeFailed = 1;
            lowerTo(&batch->refused, -1);
            break;
        }
        PyList_SetItem(batch->results, i, made);
    }
    batch->made = i;
    batch->saved = PyEval_SaveThread();
}

/* A coder's loop: runs of items until none is left, or until every item
 * left lies behind a refused one. */
static void* runCoder(void* argument) {
    Coder* const coder = (Coder*)argument;
    Batch* const batch = coder->batch;
    unsigned char* const result = batch->inflating ? NULL : (unsigned char*)malloc(SORNEL_MAX_COMPRESSED);
    if (coder->ctx == NULL || (!batch->inflating && result == NULL)) {
        coder->failed = 1;
        free(result);
        return NULL;
    }
    for (;;) {
        const long first = atomic_fetch_add(&batch->next, SORNEL_BATCH_RUN);
        if (first >= batch->count || first > atomic_load(&batch->refused) || coder->failed) break;
        const long end = first + SORNEL_BATCH_RUN < batch->count ? first + SORNEL_BATCH_RUN : (long)batch->count;
        for (long i = first; i < end && !coder->failed; ++i) {
            codeItem(coder, &batch->items[i], result);
            if (batch->items[i].status != SORNEL_OK) {
                lowerTo(&batch->refused, i);
                break;
            }
        }
        if (coder == batch->maker) makeReady(batch, SORNEL_MAKE_AT_ONCE);
    }
    free(result);
    return NULL;
}

static void freeBlocks(Block* block) {
    while (block != NULL) {
        Block* const next = block->next;
        free(block);
        block = next;
    }
}

/* The number of coders for `threads` (0: one per processor this process
 * may run on) and `count` items: never more than there are runs of items. */
static Py_ssize_t codersFor(Py_ssize_t threads, Py_ssize_t count) {
    if (threads == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        threads = online > 0 ? online : 1;
#if defined(__linux__) && defined(CPU_COUNT)
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
            threads = CPU_COUNT(&allowed);
#endif
    }
    if (threads > SORNEL_MAX_THREADS) threads = SORNEL_MAX_THREADS;
    const Py_ssize_t runs = (count + SORNEL_BATCH_RUN - 1) / SORNEL_BATCH_RUN;
    if (threads > runs) threads = runs;
    return threads > 0 ? threads : 1;
}

static PyObject* codeMany(PyObject* module, PyObject* args, PyObject* kwargs, int inflating) {
    static char* keywords[] = {"", "threads", NULL};
    PyObject* iterable = NULL;
    Py_ssize_t threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, inflating ? "O|$n:decompress_many" : "O|$n:compress_many",
                                     keywords, &iterable, &threads))
        return NULL;
    if (threads < 0) {
        PyErr_SetString(PyExc_ValueError, "threads must be 0 (one per processor) or more");
        return NULL;
    }
    ModuleState* const state = stateOf(module);
    PyObject* const list = PySequence_List(iterable);
    if (list == NULL) return NULL;
    const Py_ssize_t count = PyList_Size(list);
    PyObject* results = NULL;
    Item* const items = (Item*)calloc((size_t)(count > 0 ? count : 1), sizeof(Item));
    unsigned char* copies = NULL;
    Coder* coders = NULL;
    Batch* batch = NULL;
    Py_ssize_t coderCount = 0;
    Work* work = NULL;
    PyObject* capsule = NULL;
    if (items == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    /* The bytes of every item: first the sizes of those to copy, then the
     * copies, in one block. */
    const size_t limit = inflating ? (size_t)SORNEL_MAX_COMPRESSED + 1 : (size_t)SORNEL_MAX_INPUT;
    size_t copied = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* const item = PyList_GetItem(list, i);
        if (PyBytes_CheckExact(item)) continue;
        ByteView view;
        if (holdBytes(item, &view) != 0) {
            /* A TypeError names the item; any other error of its exporter
             * goes out as it is. */
            if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                PyObject *type, *value, *trace;
                PyErr_Fetch(&type, &value, &trace);
                if (value != NULL) {
                    PyErr_Format(PyExc_TypeError, "item %zd: %S", i, value);
                    Py_XDECREF(type);
                    Py_XDECREF(value);
                    Py_XDECREF(trace);
                } else {
                    PyErr_Restore(type, value, trace);
                }
            }
            goto done;
        }
        items[i].size = (size_t)view.len;
        if (items[i].size <= limit) copied += items[i].size;
        PyBuffer_Release(&view);
    }
    copies = (unsigned char*)malloc(copied > 0 ? copied : 1);
    if (copies == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    size_t at = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* const item = PyList_GetItem(list, i);
        if (PyBytes_CheckExact(item)) {
            char* bytes = NULL;
            Py_ssize_t size = 0;
            if (PyBytes_AsStringAndSize(item, &bytes, &size) != 0) goto done;
            items[i].bytes = (const unsigned char*)bytes;
            items[i].size = (size_t)size;
            continue;
        }
        /* Copied within the sizes counted above: an object that changed its
         * size since (a class's buffer of its own) is refused. */
        ByteView view;
        if (holdBytes(item, &view) != 0) goto done;
        const size_t size = (size_t)view.len;
        if (size != items[i].size) {
            PyBuffer_Release(&view);
            PyErr_Format(PyExc_BufferError, "item %zd changed its size while the items were read", i);
            goto done;
        }
        if (size <= limit) {
            memcpy(copies + at, view.buf, size);
            items[i].bytes = copies + at;
            at += size;
        } else if (inflating) {
            items[i].bytes = copies; /* longer than any file: refused as its first bytes are */
            items[i].size = 0;
        }
        PyBuffer_Release(&view);
    }
    /* An inflation's results, made now at the sizes the counts give. */
    results = PyList_New(count);
    if (results == NULL) goto done;
    Py_ssize_t sizedUpTo = count;
    if (inflating) {
        for (Py_ssize_t i = 0; i < count; ++i) {
            const sornel_status status = sornel_inflated_size(items[i].bytes, items[i].size, &items[i].expected);
            if (status != SORNEL_OK) {
                items[i].status = status;
                sizedUpTo = i;
                break;
            }
            PyObject* const made = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)items[i].expected);
            if (made == NULL) goto done;
            PyList_SetItem(results, i, made);
            items[i].out = (unsigned char*)PyBytes_AsString(made);
        }
    }

    capsule = getWork(state, &work);
    if (capsule == NULL) goto done;
    coderCount = codersFor(threads, sizedUpTo);
    coders = (Coder*)calloc((size_t)coderCount, sizeof(Coder));
    if (coders == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    /* On the heap: should the interpreter end this thread while it takes
     * the lock back (a daemon thread at exit), the other coders still read
     * the batch until the process ends. */
    batch = (Batch*)calloc(1, sizeof(Batch));
    if (batch == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    batch->items = items;
    batch->count = sizedUpTo;
    batch->inflating = inflating;
    atomic_init(&batch->next, 0);
    atomic_init(&batch->refused, (long)sizedUpTo);
    for (Py_ssize_t c = 0; c < coderCount; ++c) coders[c].batch = batch;
    coders[0].ctx = work->ctx;
    /* Alone, the calling thread makes every result at the end. */
    batch->maker = !inflating && coderCount > 1 ? &coders[0] : NULL;
    batch->results = results;
    batch->made = 0;
    batch->ready = 0;
    batch->makeFailed = 0;
    int memoryShort = 0;
    batch->saved = PyEval_SaveThread();
    for (Py_ssize_t c = 1; c < coderCount; ++c) {
        coders[c].ctx = sornel_create();
        if (coders[c].ctx == NULL) break;
        if (pthread_create(&coders[c].thread, NULL, runCoder, &coders[c]) != 0) {
            sornel_free(coders[c].ctx);
            coders[c].ctx = NULL;
            break;
        }
        coders[c].started = 1;
    }
    /* Fewer coders than asked for, when memory or threads are short: the
     * ones started share the work all the same. */
    runCoder(&coders[0]);
    for (Py_ssize_t c = 1; c < coderCount; ++c) {
        if (coders[c].started) pthread_join(coders[c].thread, NULL);
        sornel_free(coders[c].ctx);
    }
    for (Py_ssize_t c = 0; c < coderCount; ++c) memoryShort |= coders[c].failed;
    PyEval_RestoreThread(batch->saved);
    coders[0].ctx = NULL;

    if (batch->makeFailed) goto done;
    if (memoryShort) {
        PyErr_NoMemory();
        goto done;
    }
    const long refused = atomic_load(&batch->refused) < (long)sizedUpTo ? atomic_load(&batch->refused) : (long)sizedUpTo;
    if (refused < count) {
        raiseStatusAt(state, items[refused].status, (Py_ssize_t)refused);
        goto done;
    }
    for (Py_ssize_t i = inflating ? 0 : batch->made; i < count; ++i) {
        if (inflating && items[i].outSize == items[i].expected) continue;
        PyObject* const made = PyBytes_FromStringAndSize((const char*)items[i].out, (Py_ssize_t)items[i].outSize);
        if (made == NULL) goto done;
        PyList_SetItem(results, i, made); /* a shorter inflation replaces the one made for it */
    }
    Py_DECREF(list);
    for (Py_ssize_t c = 0; c < coderCount; ++c) freeBlocks(coders[c].blocks);
    free(batch);
    free(coders);
    free(copies);
    free(items);
    doneWith(capsule, work);
    return results;

done:
    Py_XDECREF(results);
    Py_DECREF(list);
    if (coders != NULL) {
        for (Py_ssize_t c = 0; c < coderCount; ++c) freeBlocks(coders[c].blocks);
    }
    free(batch);
    free(coders);
    free(copies);
    free(items);
    if (capsule != NULL) doneWith(capsule, work);
    return NULL;
}

PyDoc_STRVAR(compressManyDoc,
             "compress_many($module, items, /, *, threads=1)\n--\n\n"
             "Compress every item of an iterable of bytes-like objects: a list of the\n"
             "files, in order, each equal to what compress() gives for its item.\n\n"
             "The call pays once what a call of compress() pays for each item, and codes\n"
             "without the global interpreter lock on `threads` threads of its own (the\n"
             "calling one among them; 0: one per processor it may run on), which suits\n"
             "many small records. Every item but a bytes object is copied first.\n\n"
             "An item that compress() would refuse raises SornelError, whose attribute\n"
             "index is the position of the first such item and status its reason;\n"
             "nothing else is returned. An item that is not bytes-like raises TypeError.");

static PyObject* sornelCompressMany(PyObject* module, PyObject* args, PyObject* kwargs) {
    return codeMany(module, args, kwargs, 0);
}

PyDoc_STRVAR(decompressManyDoc,
             "decompress_many($module, items, /, *, threads=1)\n--\n\n"
             "Inflate every item of an iterable of bytes-like objects, each one Sornel\n"
             "file: a list of the bytes, in order, each equal to what decompress()\n"
             "gives for its item. Threads, refusals and errors as for compress_many().");

static PyObject* sornelDecompressMany(PyObject* module, PyObject* args, PyObject* kwargs) {
    return codeMany(module, args, kwargs, 1);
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
    {"compress_many", (PyCFunction)(void (*)(void))sornelCompressMany, METH_VARARGS | METH_KEYWORDS, compressManyDoc},
    {"decompress_many", (PyCFunction)(void (*)(void))sornelDecompressMany, METH_VARARGS | METH_KEYWORDS,
     decompressManyDoc},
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
