// SPDX-License-Identifier: MIT
#include "accessible_factory.h"

#include "accessible_widgets.h"
#include "job_list_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// Asked for each class of a widget from the most derived up; answers only
// for the class itself, so a subclass of either gets what it asks for.
QAccessibleInterface* make_window_accessible(const QString& class_name, QObject* object)
{
    if (auto* view = qobject_cast<job_list_view*>(object);
        view && class_name == QLatin1String(job_list_view::staticMetaObject.className()))
        return new job_list_accessible(view);
    if (auto* frame = qobject_cast<window_frame*>(object);
        frame && class_name == QLatin1String(window_frame::staticMetaObject.className()))
        return new QAccessibleWidget(frame, QAccessible::Window);
    return nullptr;
}

} // namespace

void install_accessible_factory()
{
    static const bool installed = [] {
        QAccessible::installFactory(make_window_accessible);
        return true;
    }();
    (void)installed;
}
