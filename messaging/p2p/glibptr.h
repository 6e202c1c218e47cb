// Owning handles for the GLib and libnice objects of the transport. Each frees its object with
// the matching GLib call; all of them are to be used on the thread whose main context the
// object belongs to.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace cricket {

struct GMainContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GSourceDestroy {
  // Detaches the source from its context and drops our reference.
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
// Any GObject (NiceAgent, GIOStream, ...).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace cricket
