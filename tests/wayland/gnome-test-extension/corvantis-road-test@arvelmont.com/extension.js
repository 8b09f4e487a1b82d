// Test only (never shipped): drives the headless GNOME Shell of the live road check over the
// session bus. Focus(app_id) focuses that program's window, Unfocus() minimizes every window (so
// nothing has the focus), Input() presses and releases Shift on a virtual keyboard.
/* exported init */
const { Clutter, Gio } = imports.gi;
const Main = imports.ui.main;

const INTERFACE = `<node>
  <interface name="com.arvelmont.CorvantisDesktop.RoadTest">
    <method name="Focus"><arg type="s" name="app_id" direction="in"/>
      <arg type="b" name="found" direction="out"/></method>
    <method name="Unfocus"/>
    <method name="Input"/>
  </interface>
</node>`;

class Driver {
  enable() {
    this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
    this._exported.export(Gio.DBus.session, '/com/arvelmont/CorvantisDesktop/RoadTest');
    this._name = Gio.bus_own_name_on_connection(Gio.DBus.session,
      'com.arvelmont.CorvantisDesktop.RoadTest', Gio.BusNameOwnerFlags.NONE, null, null);
    const seat = Clutter.get_default_backend().get_default_seat();
    this._keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
  }

  disable() {
    Gio.bus_unown_name(this._name);
    this._exported.unexport();
    this._keyboard = null;
  }

  Focus(appId) {
    Main.overview.hide();
    const window = global.get_window_actors().map(a => a.meta_window).find(w =>
      w.get_gtk_application_id() === appId || w.get_wm_class() === appId);
    if (!window)
      return false;
    window.unminimize();
    Main.activateWindow(window);
    return true;
  }

  Unfocus() {
    global.get_window_actors().forEach(a => a.meta_window.minimize());
  }

  Input() {
    const now = global.get_current_time() * 1000;
    this._keyboard.notify_keyval(now, Clutter.KEY_Shift_L, Clutter.KeyState.PRESSED);
    this._keyboard.notify_keyval(now + 1000, Clutter.KEY_Shift_L, Clutter.KeyState.RELEASED);
  }
}

function init() {
  return new Driver();
}
