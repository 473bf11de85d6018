#pragma once

#include <QLineEdit>

namespace qb::ui {

// Masks `edit` with one "#" per typed character.
void MaskWithHash(QLineEdit* edit);

}  // namespace qb::ui
