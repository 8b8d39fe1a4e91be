# Turns adapter/status_catalogue.json, the one source of every status's name
# and sentence, into the C++ table compiled into the library
# (docs/status-sentences.md describes the file).
#
#   cmake -DINPUT=status_catalogue.json -DOUTPUT=status_catalogue_table.h -P status_catalogue.cmake
#
# Refuses a file the library could not use as it is: a missing field, a
# status that is not a 32-bit whole number or comes twice, a name that is
# not lower-case words joined by hyphens, an unknown "only", or text beyond
# printable ASCII.
# 3.21: file(COPY_FILE ... ONLY_IF_DIFFERENT) at the end.
cmake_minimum_required(VERSION 3.21)

file(READ "${INPUT}" document)

function(fail message)
  message(FATAL_ERROR "${INPUT}: ${message}")
endfunction()

# The member as text, or fail. JSON strings come back unquoted.
function(read_member out json what)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error)
    fail("${what}: ${error}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(check_name name what)
  if(NOT name MATCHES "^[a-z0-9]+(-[a-z0-9]+)*$")
    fail("${what}: the name '${name}' is not lower-case words joined by hyphens")
  endif()
endfunction()

# The sentence as a C++ string literal.
function(quote out text what)
  if(text STREQUAL "")
    fail("${what}: the sentence is empty")
  endif()
  if(text MATCHES "[^ -~]")
    fail("${what}: the sentence holds a character beyond printable ASCII")
  endif()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

read_member(statuses "${document}" "statuses" statuses)
string(JSON count LENGTH "${statuses}")
if(count EQUAL 0)
  fail("statuses: the table is empty")
endif()
math(EXPR last "${count} - 1")
set(rows "")
set(seen "")
foreach(index RANGE ${last})
  set(what "statuses[${index}]")
  read_member(status "${statuses}" "${what}" ${index} status)
  if(NOT status MATCHES "^-?[0-9]+$" OR status LESS -2147483648 OR status GREATER 2147483647)
    fail("${what}: the status '${status}' is not a signed 32-bit whole number")
  endif()
  if(status IN_LIST seen)
    fail("${what}: the status ${status} comes twice")
  endif()
  list(APPEND seen ${status})
  read_member(name "${statuses}" "${what}" ${index} name)
  check_name("${name}" "${what}")
  read_member(sentence "${statuses}" "${what}" ${index} sentence)
  quote(sentence "${sentence}" "${what}")
  # Read by the front ends, which tell a target's own code apart by it; the
  # library's table has no use for it, but a misspelt value is refused here.
  string(JSON only ERROR_VARIABLE missing GET "${statuses}" ${index} only)
  if(NOT missing AND NOT only STREQUAL "create" AND NOT only STREQUAL "handles")
    fail("${what}: 'only' is '${only}'; it takes 'create' or 'handles'")
  endif()
  string(APPEND rows "    {int32_t{${status}}, \"${name}\",\n     ${sentence}},\n")
endforeach()

set(templates "")
# One JSON member, one C++ constant; {status} and {libcurl} are filled in
# where the number is known.
function(add_template key constant)
  read_member(name "${document}" "${key}" ${key} name)
  check_name("${name}" "${key}")
  read_member(sentence "${document}" "${key}" ${key} sentence)
  if(NOT sentence MATCHES "{status}")
    fail("${key}: the sentence does not hold {status}")
  endif()
  quote(sentence "${sentence}" "${key}")
  string(APPEND templates "inline constexpr StatusTemplate ${constant}{\"${name}\",\n    ${sentence}};\n")
  set(templates "${templates}" PARENT_SCOPE)
endfunction()
add_template(targetCode kTargetCode)
add_template(libcurlOrTargetCode kLibcurlOrTargetCode)

set(header "// Made from adapter/status_catalogue.json by cmake/status_catalogue.cmake
// at build time; edit the JSON file, not this one.
#pragma once

#include <cstdint>

namespace dmtevbus::catalogue {

struct StatusRow {
  int32_t status;
  const char* name;
  const char* sentence;
};

// A sentence for statuses outside the table, with {status} (and, for
// kLibcurlOrTargetCode, {libcurl}) to fill in.
struct StatusTemplate {
  const char* name;
  const char* sentence;
};

inline constexpr StatusRow kStatusRows[] = {
${rows}};

${templates}
}  // namespace dmtevbus::catalogue
")

# Written only when it changes, so that an unchanged table rebuilds nothing.
file(WRITE "${OUTPUT}.new" "${header}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
