#pragma once

#include <QString>

class QAccessibleInterface;
class QObject;

// Screen readers see a count-down light (TShape) as an image named by its
// colour, the accessible name the layout gives it, and whether it is lit:
// "Red light, lit". For QAccessible::installFactory, once at start-up.
QAccessibleInterface* ShapeAccessibleFactory(const QString& className, QObject* object);
