// Loads the Shotcut panel (ui.qml, copied beside this file) with Shotcut's own QML controls and
// stand-ins for the objects Shotcut hands every panel, then prints what the panel shows and what
// it wrote into the filter as one line of JSON, before and after a few edits a user would make.
import QtQuick 2.12
import QtQuick.Controls 2.12

Item {
    id: harness
    width: 420
    height: 3000

    QtObject {
        id: filter
        property var values: ({})
        property bool isNew: true
        property var presets: []
        property bool blockSignals: false
        property int animateIn: 0
        property int animateOut: 0
        property int duration: 100
        signal changed()
        function get(name) { return values[name] === undefined ? '' : String(values[name]); }
        function getDouble(name) { return values[name] === undefined ? 0 : Number(values[name]); }
        function set(name, value) { values[name] = value; }
        function savePreset(parameters, name) { return 0; }
        function loadPresets() {}
        function resetProperty(name) { delete values[name]; }
    }
    QtObject {
        id: profile
        property real fps: 25
        property int width: 1920
        property int height: 1080
        signal profileChanged()
    }
    QtObject {
        id: producer
        property int position: 0
    }
    QtObject {
        id: application
        property int dialogModality: Qt.ApplicationModal
    }

    function controls(item, out) {
        if (item.objectName !== '' && item.objectName !== undefined) {
            var c = {'name': item.objectName};
            if (item.minimumValue !== undefined) {
                c.kind = 'slider'; c.min = item.minimumValue; c.max = item.maximumValue;
                c.value = item.value; c.decimals = item.decimals;
            } else if (item.currentIndex !== undefined) {
                c.kind = 'combo'; c.index = item.currentIndex; c.items = [];
                for (var i = 0; i < item.count; ++i) c.items.push(item.textAt(i));
            } else if (item.checked !== undefined) {
                c.kind = 'checkbox'; c.checked = item.checked;
            } else if (item.value !== undefined) {
                c.kind = 'colour'; c.value = String(item.value);
            }
            if (c.kind !== undefined) out.push(c);
        }
        for (var k = 0; k < item.children.length; ++k) controls(item.children[k], out);
        return out;
    }
    function find(name) {
        var list = [];
        (function walk(item) {
            if (item.objectName === name) list.push(item);
            for (var k = 0; k < item.children.length; ++k) walk(item.children[k]);
        })(panel.item);
        return list[0];
    }
    function report(stage) {
        console.log('PANEL ' + JSON.stringify({'stage': stage, 'controls': controls(panel.item, []),
                                               'values': filter.values}));
    }

    Loader {
        id: panel
        source: 'ui.qml'
        onStatusChanged: {
            if (status === Loader.Error) {
                console.log('PANEL {"stage": "error"}');
                Qt.quit();
            }
        }
        onLoaded: {
            harness.report('new');
            find('Flow Rate').value = 70;
            find('Use Appearance Curve').checked = true;
            harness.report('edited');
            item.choose('Preset', 2, 13);
            harness.report('preset');
            Qt.quit();
        }
    }
}
