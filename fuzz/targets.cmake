# The fuzz targets, for the libFuzzer build and for the corpus replay alike.
tavisto_fuzz_target(fuzz_apply SOURCES fuzz_apply.cpp LIBS tavisto_engine)
tavisto_fuzz_target(fuzz_patch_info SOURCES fuzz_patch_info.cpp LIBS tavisto_engine)
tavisto_fuzz_target(fuzz_check SOURCES fuzz_check.cpp LIBS tavisto_maker tavisto_engine)
tavisto_fuzz_target(fuzz_make SOURCES fuzz_make.cpp LIBS tavisto_maker tavisto_engine)
tavisto_fuzz_target(fuzz_header_text SOURCES fuzz_header_text.cpp LIBS tavisto_commands)
tavisto_fuzz_target(fuzz_payload SOURCES fuzz_payload.cpp LIBS tavisto_payload)
tavisto_fuzz_target(fuzz_program_version SOURCES fuzz_program_version.cpp LIBS tavisto_bundle)
