# Run by ctest when it reads the tests of a directory (see zr_test_suites in
# zindrel.cmake): lists the suites of one test program and registers one test
# per `batch` suites, consecutive in the listing. The list is written again
# whenever the program, this file or the one including it is newer than it.
# Expects: exe, prefix, workdir, launcher (a list: the command every test process
# starts through), batch (0: register no suite, only the checks below), only (the
# suites to register, a list; all when empty), list_file.
if(NOT EXISTS "${exe}")
  add_test("${prefix}NOT_BUILT" "${exe}")
  return()
endif()
set(quoted_launcher "")
foreach(arg IN LISTS launcher)
  string(APPEND quoted_launcher " [==[${arg}]==]")
endforeach()
if(NOT EXISTS "${list_file}" OR "${exe}" IS_NEWER_THAN "${list_file}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${list_file}"
   OR "${CMAKE_PARENT_LIST_FILE}" IS_NEWER_THAN "${list_file}")
  execute_process(COMMAND ${launcher} "${exe}" --gtest_list_tests
    WORKING_DIRECTORY "${workdir}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    # Register the whole program so that the failure shows in the run.
    file(WRITE "${list_file}" "add_test([==[${prefix}LISTING_FAILED]==] ${quoted_launcher} [==[${exe}]==])\n")
  else()
    set(body "")
    set(suites "")
    string(REPLACE "\n" ";" lines "${out}")
    foreach(line IN LISTS lines)
      # Suites start in the first column ("Suite." or "Typed/0.  # TypeParam = …");
      # their tests are indented.
      if(line MATCHES "^([^ #][^ ]*)\\.")
        set(suite "${CMAKE_MATCH_1}")
        # (No IN_LIST: ctest reads this file under the old policies.)
        list(FIND only "${suite}" at)
        if(NOT only OR at GREATER -1)
          list(APPEND suites "${suite}")
        endif()
      endif()
    endforeach()
    # A suite asked for by name that the program does not list (renamed, say) fails
    # the run rather than dropping out of it.
    foreach(suite IN LISTS only)
      list(FIND suites "${suite}" at)
      if(at EQUAL -1)
        string(APPEND body "add_test([==[${prefix}NO_SUCH_SUITE.${suite}]==] /bin/sh -c "
          "[==[echo '${exe} lists no suite ${suite}' >&2; exit 1]==])\n")
      endif()
    endforeach()
    list(LENGTH suites count)
    if(count EQUAL 0)
      # A program that lists no suite would otherwise register nothing and pass unseen.
      string(APPEND body "add_test([==[${prefix}NO_SUITES]==] /bin/sh -c "
        "[==[echo '${exe} lists no test suite' >&2; exit 1]==])\n")
    endif()
    if(batch GREATER 0)
      foreach(first RANGE 0 ${count} ${batch})
        if(first EQUAL count)
          break()
        endif()
        list(SUBLIST suites ${first} ${batch} group)
        list(JOIN group "+" name)
        list(TRANSFORM group APPEND ".*")
        list(JOIN group ":" filter)
        string(APPEND body
          "add_test([==[${prefix}${name}]==] ${quoted_launcher} [==[${exe}]==] [==[--gtest_filter=${filter}]==])\n"
          "set_tests_properties([==[${prefix}${name}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==])\n")
      endforeach()
    endif()
    file(WRITE "${list_file}" "${body}")
  endif()
endif()
include("${list_file}")
