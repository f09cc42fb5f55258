/* SPDX-License-Identifier: BSD-2-Clause */
/* The buffer protocol as the module uses it: how the bytes of any bytes-like
 * object are read where they lie, without a copy.
 *
 * The protocol joined the limited API only in Python 3.11, which froze its
 * struct and its calls as they had been since 3.3; every CPython from 3.8 on
 * exports both calls with this very struct. So the module, written against
 * the limited API of 3.8, declares them itself, under a struct name of its
 * own; byte_view_layout.c checks the layout against the full headers of the
 * Python it is built with, and the tests run the one build on every CPython
 * found. */
#ifndef SORNEL_BYTE_VIEW_H
#define SORNEL_BYTE_VIEW_H

/* The fields of Py_buffer, in its order. */
typedef struct {
    void* buf;
    PyObject* obj;
    Py_ssize_t len;
    Py_ssize_t itemsize;
    int readonly;
    int ndim;
    char* format;
    Py_ssize_t* shape;
    Py_ssize_t* strides;
    Py_ssize_t* suboffsets;
    void* internal;
} ByteView;

/* PyBUF_SIMPLE: one C-contiguous run of `len` bytes; every other layout is
 * refused by the exporter. */
#define SORNEL_BUFFER_SIMPLE 0

#endif /* SORNEL_BYTE_VIEW_H */
