# The copies (get, put, sync) and the runs on many projectors (--to): their
# parts in process, the program itself against loopback servers.
kestrel_cli_test(cli_transfer_parts_test cli_transfer_parts_test.cpp)
kestrel_cli_test(cli_transfer_test cli_transfer_test.cpp)
kestrel_cli_test(cli_fleet_test cli_fleet_test.cpp)
kestrel_cli_test(cli_transfer_refusals_test cli_transfer_refusals_test.cpp)
kestrel_cli_test(cli_interrupted_test cli_interrupted_test.cpp)
