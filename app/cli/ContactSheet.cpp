/*
 * Renders one frame of each preset look and draws them as a labelled grid into a single PNG; a
 * build without Cairo refuses the command instead. Option ranges, the session's settings and the
 * sheet's size are checked before any frame renders. The frames then render in parallel, each into
 * its own slot, and once those threads have ended a single thread draws them onto a Cairo surface.
 * An interruption ends the command with its own exit code and no sheet.
 */
#include "app/cli/ContactSheet.h"

#if TARNU_HOSTKIT_CAIRO
#include <cairo.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/cli/CliError.h"
#include "app/cli/Images.h"
#include "app/cli/Interrupt.h"
#include "app/cli/Progress.h"
#include "app/cli/System.h"
#include "app/hostkit/HostError.h"
#include "host/Presets.h"

namespace tarnu::cli {

namespace fs = std::filesystem;
using hostkit::Depth;
using hostkit::World;

#if !TARNU_HOSTKIT_CAIRO
int runContactSheet(const ContactSheetOptions&) {
  throw CliError(notOnThisSystem("contact-sheet", "it draws its labels with Cairo"));
}
#else
int runContactSheet(const ContactSheetOptions& options) {
  checkJobsAndCompression(options.jobs);
  const FrameRate rate = parseFrameRate(options.fps);
  if (options.frame < 0 || options.frame > 100000)
    throw CliError("--frame " + std::to_string(options.frame) + " is out of range: 0 to 100000");
  if (options.columns < 1 || options.columns > 13)
    throw CliError("--columns " + std::to_string(options.columns) + " is out of range: 1 to 13");
  if (fs::path(options.out).extension() != ".png")
    throw CliError("--out " + quote(options.out) + " must name a .png file");

  hostkit::Host host;
  // This comes before loadModule because working out the shares also sets OMP_NUM_THREADS, which
  // the module's OpenMP runtime reads as it loads.
  host.setIterateThreads(shareCoresAmongFrames(options.jobs).iterate);
  const hostkit::Module module = loadModule(modulePath(options.session.module));
  {
    // Fails early, before any frame, on a bad project, preset or value.
    Session check(host, module);
    check.configure(options.session, false);
  }
  Layers layers = prepareLayers(options.input, options.texture, options.size, "320x180", 8);
  const int cellW = layers.input.width(), cellH = layers.input.height();
  ensureWritableDirectory(options.out);

  // Item 0 of the popup is Custom, so look i, counted from 0, is items[i + 1] below.
  const std::vector<std::string_view> items = popupItems(paramRow(kParamPreset));
  const int count = int(items.size()) - 1;  // every look but Custom
  constexpr int kGap = 8, kLabel = 22;
  const int columns = std::min(options.columns, count);
  // Rounds up so that a partly filled last row counts: 10 looks in 4 columns give (10 + 3) / 4 = 3
  // rows.
  const int rows = (count + columns - 1) / columns;
  // One gap precedes the first cell and one follows each cell: 4 columns of 320 pixels make 8 + 4
  // * 328 = 1320.
  const int sheetW = kGap + columns * (cellW + kGap);
  const int sheetH = kGap + rows * (cellH + kLabel + kGap);
  // Cairo's image surfaces stop at 32767 pixels each way; found out before any frame renders.
  constexpr int kMaxSheetSide = 32767;
  if (sheetW > kMaxSheetSide || sheetH > kMaxSheetSide)
    throw CliError("a contact sheet of " + std::to_string(columns) + " columns of " +
                   std::to_string(cellW) + "x" + std::to_string(cellH) + " frames would be " +
                   std::to_string(sheetW) + "x" + std::to_string(sheetH) +
                   " pixels, more than the " + std::to_string(kMaxSheetSide) +
                   " each way it can have: use a smaller --size or other --columns");
  // The slots exist before the threads start and each job fills only its own, so they need no
  // lock.
  std::vector<std::optional<World> > frames(static_cast<std::size_t>(count));
  Progress progress(count, options.quiet);
  sayWhenFinishingFrames();
  try {
    runJobs(count, options.jobs, [&](int item, int /*worker*/) {
      Session session(host, module);
      SessionOptions look = options.session;
      // Replaces any preset given for the session; its other settings apply to every look alike.
      look.preset = std::string(items[std::size_t(item) + 1]);
      session.configure(look, false);
      session.placeDefaultPoints(cellW, cellH);
      if (layers.texture) session.fx().setLayer(kParamTextureLayer, layers.texture->def());
      World output(cellW, cellH, Depth::Eight);
      // The sequence is declared frame + 1 long, so the wanted frame is its last.
      renderInto(session.fx(), layers.input, output, options.frame, rate, options.frame + 1);
      frames[std::size_t(item)] = std::move(output);
      progress.done();
    });
  } catch (...) {
    progress.end();
    throw;
  }
  progress.end();
  // After an interruption runJobs returns normally and some slots may be empty, so the drawing
  // below, which dereferences each one, must not be reached.
  if (interrupted()) {
    std::fprintf(stderr, "interrupted: no contact sheet written\n");
    return interruptExitCode();
  }

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sheetW, sheetH);
  // Cairo reports a failed creation through the surface's status, not through a null pointer.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    const std::string why = cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    throw CliError("cannot draw the contact sheet: " + why, kExitFailure);
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.07, 0.07, 0.08);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 13);
  for (int i = 0; i < count; ++i) {
    // With 4 columns of 320x180 cells, look 5 is in column 1 of row 1: x = 8 + 328 = 336, y = 8 +
    // 210 = 218.
    const int x = kGap + (i % columns) * (cellW + kGap);
    const int y = kGap + (i / columns) * (cellH + kLabel + kGap);
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_rectangle(cr, x, y, cellW, cellH);
    cairo_fill(cr);
    // Cairo's pending drawing must reach the pixels before they are written directly, and
    // mark_dirty afterwards tells it that they changed.
    cairo_surface_flush(surface);
    blitToCairo(*frames[std::size_t(i)], cairo_image_surface_get_data(surface),
                cairo_image_surface_get_stride(surface), x, y, sheetW, sheetH);
    cairo_surface_mark_dirty(surface);
    // The number is the look's place in the popup counted from 1, where Custom is 1, so the first
    // look is labelled 2.
    const std::string label = std::to_string(i + 2) + "  " + std::string(items[std::size_t(i) + 1]);
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.9);
    cairo_move_to(cr, x + 2, y + cellH + 16);
    cairo_show_text(cr, label.c_str());
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  const World sheet = worldFromCairo(cairo_image_surface_get_data(surface),
                                     cairo_image_surface_get_stride(surface), sheetW, sheetH);
  cairo_surface_destroy(surface);
  try {
    hostkit::writePng(sheet, options.out, 8);
  } catch (const hostkit::HostError& e) {
    throw CliError(e.what(), kExitFailure);
  }
  if (!options.quiet)
    std::printf("contact sheet of %d presets (frame %d, %dx%d each) -> %s\n", count, options.frame,
                cellW, cellH, quote(options.out).c_str());
  return 0;
}
#endif

}  // namespace tarnu::cli
