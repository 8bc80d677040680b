#pragma once
// Procedures shared by the windows: placement in the settings file, the
// colour scheme, and opening files and folders with the desktop's programs.

#include <string>
#include <string_view>

class QListWidget;
class QWidget;

namespace qm {

// Placement under `section` of the settings file: PosX, PosY, Width, Height
// and State (0 maximized, 1 minimized, 2 normal). Restoring keeps the
// window's current size where a key is absent or unusable, and its current
// position when the stored one lies on no screen.
void RestoreWindowPlacement(QWidget& form, std::string_view section);
void SaveWindowPlacement(const QWidget& form, std::string_view section);
// The same, under the form's object name.
void RestoreWindowPlacement(QWidget& form);
void SaveWindowPlacement(const QWidget& form);

// The light colour scheme belongs to one family of another system; this
// platform draws its own tabs and colours.
bool LightSchemeInForce();
void ApplyLightScheme(QWidget& root);

// Moves a list's row to another place; the selection follows it.
void MoveListRow(QListWidget& list, int from, int to);

// Opens the file with the desktop's default program; a missing file, a type
// no program is registered for or a failure to start is reported in a message
// box owned by `owner`.
void OpenWithAssociatedProgram(QWidget* owner, const std::string& path);
// Shows the folder in the desktop's file manager, reported the same way.
void ExploreFolder(QWidget* owner, const std::string& folder);

} // namespace qm
