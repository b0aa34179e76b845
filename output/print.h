#pragma once

// How a printout leaves the program.

#include <functional>

class QPrinter;

enum class PrintRoute {
    file,    // the flattened copy, written to the PDF file chosen in the dialog
    cups,    // the flattened copy, sent to the chosen CUPS printer if it takes PDF
    raster,  // page images painted on the printer through Qt, for any other
};

// The route for `printer` as the print dialog left it: a PDF output file
// takes the copy; a named printer is tried as a CUPS queue (one that takes
// no PDF falls back to page images); anything else gets page images.
PrintRoute print_route(const QPrinter &printer);

// Test seam: when set, decides the route in place of print_route (without a
// CUPS printer, page images can reach a file only this way).
void set_print_route_hook(std::function<PrintRoute(const QPrinter &printer)> hook);
