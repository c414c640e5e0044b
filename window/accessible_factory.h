// SPDX-License-Identifier: MIT
#pragma once

// Makes the window's widgets that Qt's own accessibility describes wrongly
// answer screen readers as what they are: the window a frame (Qt calls a
// window made of a plain QWidget a filler), and the job list a list of rows
// whose value is their progress (job_list_accessible). Takes effect for
// widgets a screen reader has not yet asked about; a second call changes
// nothing.
void install_accessible_factory();
