# SPDX-License-Identifier: BSD-2-Clause
# The reference coder, a library of its own that the tests and the fuzz
# targets link beside the coder; it shares no source with it.
if(NOT TARGET sornel_reference)
  add_library(sornel_reference STATIC ${CMAKE_CURRENT_LIST_DIR}/reference_coder.cpp)
  target_include_directories(sornel_reference PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_options(sornel_reference PRIVATE ${SORNEL_WARNINGS})
endif()
