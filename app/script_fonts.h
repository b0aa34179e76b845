#pragma once

// Text fields that show every script the stamps can draw, on a machine with
// no font beyond the interface font: the built-in font (the stamps' own font
// data) of each character a field holds is registered with Qt when the first
// such character is typed, and its family is put behind the interface font.

class QLineEdit;

void show_every_script(QLineEdit *field);
