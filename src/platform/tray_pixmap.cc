/*
 * Turns a PNG into the a(iiay) pixmap list a StatusNotifierItem publishes. decode_png feeds the
 * whole buffer to a gdk-pixbuf PNG loader. tray_icon_pixmaps then repacks 8-bit RGB or RGBA
 * pixels, row by row, into ARGB byte order as the list's only entry. Any failure leaves the list
 * empty.
 */
#include "platform/tray_pixmap.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

namespace quindo::platform {
namespace {

GdkPixbuf* decode_png(GdkPixbufLoader* loader, std::string_view png) {
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr);
  // Closed even after a failed write: an unclosed loader complains when it is finalised.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  // The pixbuf belongs to the loader and gets no extra reference, so it lives only as long as the
  // loader does.
  return written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
}

}  // namespace

GVariant* tray_icon_pixmaps(std::string_view png) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  g_autoptr(GdkPixbufLoader) loader =
      png.empty() ? nullptr : gdk_pixbuf_loader_new_with_type("png", nullptr);
  GdkPixbuf* pixbuf = loader ? decode_png(loader, png) : nullptr;
  // Only 8-bit RGB layouts are read; any other format ends as the empty list.
  if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    if ((channels == 3 || channels == 4) && width > 0 && height > 0) {
      std::vector<guchar> argb;
      argb.reserve(static_cast<std::size_t>(width) * height * 4);
      for (int y = 0; y < height; ++y) {
        // Rows are stepped by rowstride rather than width times channels, because gdk-pixbuf may
        // pad each row.
        const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
          const guchar* p = row + static_cast<std::size_t>(x) * channels;
          // Three-channel pixels get an opaque alpha of 255. For example, RGBA bytes 10,20,30,40
          // become 40,10,20,30.
          argb.insert(argb.end(), {channels == 4 ? p[3] : guchar{255}, p[0], p[1], p[2]});
        }
      }
      g_variant_builder_add(
          &list, "(ii@ay)", width, height,
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
  }
  // ref_sink turns the builder's floating result into a full reference that the caller owns.
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

}  // namespace quindo::platform
