/* SPDX-License-Identifier: BSD-2-Clause */
/* Checks, when the module is compiled, that ByteView is Py_buffer field for
 * field, against the full headers of the Python it is built with. Only this
 * file sees those headers; it defines nothing. */
#include <Python.h>
#include <stddef.h>

#include "byte_view.h"

#define SORNEL_SAME_FIELD(field)                                                    \
    _Static_assert(offsetof(ByteView, field) == offsetof(Py_buffer, field) &&      \
                       sizeof(((ByteView*)0)->field) == sizeof(((Py_buffer*)0)->field), \
                   "ByteView." #field " is where Py_buffer." #field " is")

_Static_assert(sizeof(ByteView) == sizeof(Py_buffer), "ByteView is as large as Py_buffer");
SORNEL_SAME_FIELD(buf);
SORNEL_SAME_FIELD(obj);
SORNEL_SAME_FIELD(len);
SORNEL_SAME_FIELD(itemsize);
SORNEL_SAME_FIELD(readonly);
SORNEL_SAME_FIELD(ndim);
SORNEL_SAME_FIELD(format);
SORNEL_SAME_FIELD(shape);
SORNEL_SAME_FIELD(strides);
SORNEL_SAME_FIELD(suboffsets);
SORNEL_SAME_FIELD(internal);
_Static_assert(SORNEL_BUFFER_SIMPLE == PyBUF_SIMPLE, "the flag of a plain run of bytes");
