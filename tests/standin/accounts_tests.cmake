# The stand-in's account side against the account-server fixture: relayed HTTP, the external
# sign-in, scenario overrides, finished sessions and permission grants.
kalvenor_add_test(test_standin_accounts
    SOURCES test_standin_accounts.cpp test_standin_control_recorder.cpp
    LIBS kalvenor_core_fixture kalvenor_standin_internal kalvenor_account_server)
target_compile_definitions(test_standin_accounts PRIVATE
    KV_ACCOUNT_SERVER_SEEDS="${CMAKE_SOURCE_DIR}/tools/account-server/seeds"
    KV_STANDIN_SCENARIOS="${CMAKE_SOURCE_DIR}/core-standin/scenarios"
    KV_STANDIN_CTL="$<TARGET_FILE:kalvenor-standin-ctl>")
add_dependencies(test_standin_accounts kalvenor-standin-ctl)
