/*
 * Sizes a window to its contents, then centres its frame on its own screen, or on the primary
 * screen when it has none.
 */
#include "console/formpos.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ferrix {

void CenterOnScreen(QWidget& window)
{
    QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    window.adjustSize();
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

}  // namespace ferrix
