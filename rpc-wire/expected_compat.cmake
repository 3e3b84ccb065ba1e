# clang before 16 cannot choose between constrained destructors (P0848), so
# libstdc++'s std::expected and std::variant of any type with a destructor
# fail to compile there. For such compilers, build copies of the installed
# headers: <expected> with one destructor that does the same work, <variant>
# on its pre-P2231 storage (as without the concepts override). They go ahead
# of the standard headers for everything that uses rpc_wire.
function(vessa_expected_compat target)
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16))
    return()
  endif()
  set(source "")
  foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    if(NOT source AND EXISTS "${dir}/expected")
      set(source "${dir}/expected")
    endif()
  endforeach()
  if(NOT source)
    message(WARNING "no libstdc++ <expected> found to adapt for clang ${CMAKE_CXX_COMPILER_VERSION}")
    return()
  endif()
  file(READ "${source}" text)
  set(before_both "      constexpr ~expected() = default;

      constexpr ~expected()
      requires (!is_trivially_destructible_v<_Tp>)
	    || (!is_trivially_destructible_v<_Er>)
      {
	if (_M_has_value)")
  set(after_both "      constexpr ~expected()
      {
	if constexpr (is_trivially_destructible_v<_Tp>
		      && is_trivially_destructible_v<_Er>)
	  return;
	else if (_M_has_value)")
  set(before_void "      constexpr ~expected() = default;

      constexpr ~expected() requires (!is_trivially_destructible_v<_Er>)
      {
	if (!_M_has_value)")
  set(after_void "      constexpr ~expected()
      {
	if constexpr (is_trivially_destructible_v<_Er>)
	  return;
	else if (!_M_has_value)")
  string(FIND "${text}" "${before_both}" at_both)
  string(FIND "${text}" "${before_void}" at_void)
  if(at_both EQUAL -1 OR at_void EQUAL -1)
    message(WARNING "${source} does not have the expected destructors; not adapted")
    return()
  endif()
  string(REPLACE "${before_both}" "${after_both}" text "${text}")
  string(REPLACE "${before_void}" "${after_void}" text "${text}")
  set(dir "${CMAKE_BINARY_DIR}/clang-expected-compat")
  file(WRITE "${dir}/expected" "${text}")

  get_filename_component(std_dir "${source}" DIRECTORY)
  file(READ "${std_dir}/variant" text)
  string(FIND "${text}" "#if __cpp_concepts >= 202002L && __cpp_constexpr >= 201811L
// P2231R1" at_variant)
  if(at_variant EQUAL -1)
    message(WARNING "${std_dir}/variant does not have the expected storage switch; not adapted")
  else()
    string(REPLACE "#if __cpp_concepts >= 202002L && __cpp_constexpr >= 201811L
// P2231R1"
                   "#if 0
// P2231R1" text "${text}")
    file(WRITE "${dir}/variant" "${text}")
  endif()
  target_include_directories(${target} SYSTEM BEFORE PUBLIC "${dir}")
endfunction()
