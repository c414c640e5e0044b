// SPDX-License-Identifier: MIT
#pragma once

#include <QListView>
#include <QWidget>

// Classes of their own for two of the window's widgets, only so that the
// accessible factory (accessible_factory.h) is asked about them before Qt's
// own, which answers for every plain QWidget and QListView.

// The window's top-level widget, a frame to screen readers.
class window_frame : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
};

// The view of the job list, whose rows screen readers read with a value.
class job_list_view : public QListView {
    Q_OBJECT

public:
    using QListView::QListView;
};
