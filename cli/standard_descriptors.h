// SPDX-License-Identifier: MIT
#pragma once

// Opens /dev/null for each of standard input, output and error that is
// closed, so that no file the program opens later takes one of their numbers
// and receives what is meant for a stream. Call first thing in main, before
// anything opens a file; ends the process with status 2 when /dev/null cannot
// be opened.
void open_closed_standard_descriptors();
