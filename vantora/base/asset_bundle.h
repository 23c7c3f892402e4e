#pragma once
// The embedded resource tree: every image under ":/rc/img/" and the welcome pages under ":/rc/Qml/".
// The tree is compiled from rc/rc.qrc. Its initialiser sits in a static library, where the linker may
// drop it, so main() and anything that needs images call qInitResources() first; calling it again
// is harmless.

void qInitResources();
// Withdraws the tree: no ":/rc/" path resolves until qInitResources() runs again.
void qCleanupResources();
