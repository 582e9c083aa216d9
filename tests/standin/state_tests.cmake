# Tests of the stand-in core's persistent state and application-wide operations.

# A second process of the stand-in: performs the calls named on its command line through
# the C interface and prints their results.
add_executable(standin_probe standin_probe.cpp)
target_link_libraries(standin_probe PRIVATE kalvenor_core_fixture kalvenor_optable Qt6::Core)
kalvenor_link_core(standin_probe)

# The state and the handlers from the inside.
kalvenor_add_test(test_standin_state SOURCES test_standin_state.cpp
    LIBS kalvenor_core_fixture kalvenor_standin_internal)

# The state shared between processes, through the shared library.
kalvenor_add_test(test_standin_state_processes SOURCES test_standin_state_processes.cpp
    LIBS kalvenor_core_fixture kalvenor_optable CORE)
target_compile_definitions(test_standin_state_processes PRIVATE
    STANDIN_PROBE_PATH="$<TARGET_FILE:standin_probe>")
add_dependencies(test_standin_state_processes standin_probe)
