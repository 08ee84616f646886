# Line tables as DWARF 4 wherever a build has debug information: scripts/files maps
# every file call in the objects back to its source line with binutils' addr2line,
# and binutils 2.40 names the wrong file for a line of a DWARF 5 table that keeps
# the table's first file as its default (every line of a unity file's first source
# came out as the generated unity file's). DWARF 4 has no such default. The version
# goes before the level: after it, -gdwarf-4 would raise -g1 to full information.
# A build without debug information (-g0) stays without.
foreach(v CMAKE_C_FLAGS_RELWITHDEBINFO CMAKE_CXX_FLAGS_RELWITHDEBINFO CMAKE_C_FLAGS_DEBUG
          CMAKE_CXX_FLAGS_DEBUG)
  if(NOT "${${v}}" MATCHES "-gdwarf-")
    string(REGEX REPLACE "(^| )(-g[123]?)( |$)" "\\1-gdwarf-4 \\2\\3" ${v} "${${v}}")
  endif()
endforeach()
