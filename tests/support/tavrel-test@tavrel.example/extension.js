// The tests' hands on a headless Shell: its screenshot and script interfaces opened (unsafe
// mode), and a keyboard and a pointer of their own through Clutter's virtual devices.
const {Clutter, Gio, GLib} = imports.gi;

const busName = 'example.tavrel.test.Input';
const objectPath = '/example/tavrel/test/Input';
const interfaceXml = `
<node>
  <interface name="example.tavrel.test.Input">
    <method name="Key">
      <arg name="keyval" type="u" direction="in"/>
      <arg name="pressed" type="b" direction="in"/>
    </method>
    <method name="MoveTo">
      <arg name="x" type="d" direction="in"/>
      <arg name="y" type="d" direction="in"/>
    </method>
    <method name="Button">
      <arg name="button" type="u" direction="in"/>
      <arg name="pressed" type="b" direction="in"/>
    </method>
  </interface>
</node>`;

function now() {
  return GLib.get_monotonic_time();
}

class TestInput {
  constructor() {
    const seat = Clutter.get_default_backend().get_default_seat();
    this._keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
    this._pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
  }

  Key(keyval, pressed) {
    this._keyboard.notify_keyval(
        now(), keyval, pressed ? Clutter.KeyState.PRESSED : Clutter.KeyState.RELEASED);
  }

  MoveTo(x, y) {
    this._pointer.notify_absolute_motion(now(), x, y);
  }

  Button(button, pressed) {
    this._pointer.notify_button(
        now(), button, pressed ? Clutter.ButtonState.PRESSED : Clutter.ButtonState.RELEASED);
  }
}

class Extension {
  enable() {
    global.context.unsafe_mode = true;
    this._input = new TestInput();
    this._exported = Gio.DBusExportedObject.wrapJSObject(interfaceXml, this._input);
    this._exported.export(Gio.DBus.session, objectPath);
    this._name = Gio.bus_own_name_on_connection(
        Gio.DBus.session, busName, Gio.BusNameOwnerFlags.NONE, null, null);
  }

  disable() {
    Gio.bus_unown_name(this._name);
    this._exported.unexport();
    this._input = null;
    global.context.unsafe_mode = false;
  }
}

function init() {
  return new Extension();
}
