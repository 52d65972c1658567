#include "ui/uWindowPlace.h"

#ifdef TRAVIK_X11
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#endif

namespace {

QMargins KnownFrameMargins(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect client = window.geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

#ifdef TRAVIK_X11
// How long the window manager may take to answer a request for a window's frame.
constexpr std::chrono::milliseconds kFrameAnswerTimeout{500};
constexpr std::chrono::milliseconds kFrameAnswerPoll{5};

template <class T>
using TXcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const TXcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
          nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The X11 connection under Qt, or nullptr on another platform.
xcb_connection_t* X11Connection() {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 == nullptr ? nullptr : x11->connection();
}

xcb_window_t RootWindow(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Sends a client message about `window` to the window manager (EWMH).
void TellWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                       const std::uint32_t (&data)[5]) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  for (int i = 0; i < 5; ++i) message.data.data32[i] = data[i];
  xcb_send_event(connection, 0, RootWindow(connection),
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
}

// The frame that the window manager will give the window, asked for before the window is mapped
// (EWMH _NET_REQUEST_FRAME_EXTENTS, answered in the window's _NET_FRAME_EXTENTS: left, right, top,
// bottom); nothing when there is no X11 window manager that answers.
std::optional<QMargins> RequestFrameExtents(QWidget& window) {
  xcb_connection_t* connection = X11Connection();
  if (connection == nullptr) return std::nullopt;
  const xcb_atom_t request = Atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
  const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
  if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE) return std::nullopt;
  // The native window, with the hints that decide its frame (type, border, resizability).
  const auto id = static_cast<xcb_window_t>(window.winId());
  TellWindowManager(connection, id, request, {0, 0, 0, 0, 0});

  const auto deadline = std::chrono::steady_clock::now() + kFrameAnswerTimeout;
  for (;;) {
    const TXcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4),
            nullptr),
        &std::free);
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 16) {
      const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
      return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                      static_cast<int>(v[3]));
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kFrameAnswerPoll);
  }
}
#endif

}  // namespace

bool FrameKnown(const QWidget& window) {
  return !KnownFrameMargins(window).isNull();
}

QMargins FrameMargins(QWidget& window, const QWidget* reference) {
  if (FrameKnown(window) || reference == nullptr) return KnownFrameMargins(window);
#ifdef TRAVIK_X11
  if (const std::optional<QMargins> asked = RequestFrameExtents(window)) return *asked;
#endif
  return KnownFrameMargins(*reference);
}

void SetOuterGeometry(QWidget& window, const QRect& outer, const QWidget* reference) {
  // The client area inside the frame: the window system keeps it where it is put.
  window.setGeometry(outer.marginsRemoved(FrameMargins(window, reference)));
}

void BelongTo(QWidget& window, QWidget& owner) {
#ifdef TRAVIK_X11
  xcb_connection_t* connection = X11Connection();
  if (connection == nullptr) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const auto ownerId = static_cast<xcb_window_t>(owner.winId());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR,
                      XCB_ATOM_WINDOW, 32, 1, &ownerId);
  constexpr std::uint32_t kAdd = 1;
  constexpr std::uint32_t kFromApplication = 1;
  TellWindowManager(connection, id, Atom(connection, "_NET_WM_STATE"),
                    {kAdd, Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"), 0, kFromApplication, 0});
#else
  // Elsewhere Qt makes a window with a parent its owner's already.
  static_cast<void>(window);
  static_cast<void>(owner);
#endif
}
