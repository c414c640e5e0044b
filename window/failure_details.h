// SPDX-License-Identifier: MIT
#pragma once

class QDialog;
class QWidget;
struct job_row;

// The dialog of 失败详情…: the row's status, where its files went (or that no
// track was saved), and every failed track with its reason in course order,
// all shown at once in a list that scrolls and can be selected and copied.
// Made over `parent`, not yet shown; it deletes itself once closed.
QDialog* make_failure_details(const job_row& row, QWidget* parent);
