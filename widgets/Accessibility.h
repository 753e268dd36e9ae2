#pragma once

#include <QString>

class QAccessibleInterface;
class QObject;

// What screen readers are told about the shared widgets, where Qt's own
// accessible interfaces say too little or the wrong thing:
// - a top-level window is a frame named by its caption (not a filler);
// - a link label (TLinkLabel) is a link with a press action that clicks it;
// - a read-only box (TReadOnlyEdit) is read-only text, not editable text;
// - a drop-down list (a QComboBox that takes no typing) is named by its label
//   or group, its value being its current item (Qt names it by the item);
// - a TAnnouncer is a status line whose notification is named by its message.
// For QAccessible::installFactory, once at start-up.
QAccessibleInterface* WidgetsAccessibleFactory(const QString& className, QObject* object);
