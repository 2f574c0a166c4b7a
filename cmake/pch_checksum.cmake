# cmake -DCOMPILER=... -DFLAGS=... -DHEADER=... -DOUTPUT=... -P pch_checksum.cmake
# Writes the checksum ccache hashes in place of a clang precompiled header: that of the header's
# preprocessed text (without line markers, which name the build folder) and of the flags it was
# built with, so that every clone's header of the same sources and flags has the same checksum.
execute_process(COMMAND ${COMPILER} ${FLAGS} -Wno-pragma-system-header-outside-header -x c++-header
                        -E -P ${HEADER}
                OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Preprocessing ${HEADER} failed: ${errors}")
endif()
string(SHA256 text_sum "${text}")
string(SHA256 flags_sum "${COMPILER} ${FLAGS}")
file(WRITE ${OUTPUT}.tmp "${text_sum} ${flags_sum}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
