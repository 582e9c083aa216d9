# The stand-in's global streams, cross-process events, link socket and control plane.

# A process of its own with the stand-in core loaded: listens to a global stream and prints
# what arrives, or passes a link.
add_executable(kalvenor_control_probe control_probe.cpp)
target_link_libraries(kalvenor_control_probe PRIVATE kalvenor_core_fixture kalvenor_optable
                                                     Qt6::Core)
kalvenor_link_core(kalvenor_control_probe)

kalvenor_add_test(test_standin_control SOURCES test_standin_control.cpp test_standin_control_recorder.cpp
    LIBS kalvenor_core_fixture kalvenor_standin_internal)

kalvenor_add_test(test_standin_control_processes SOURCES test_standin_control_processes.cpp
    test_standin_control_recorder.cpp
    LIBS kalvenor_core_fixture kalvenor_standin_internal)
add_dependencies(test_standin_control_processes kalvenor_control_probe kalvenor-standin-ctl)
target_compile_definitions(test_standin_control_processes PRIVATE
    KV_CONTROL_PROBE="$<TARGET_FILE:kalvenor_control_probe>"
    KV_STANDIN_CTL="$<TARGET_FILE:kalvenor-standin-ctl>")
