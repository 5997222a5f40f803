// Loads the Shotcut panel's vui.qml over a 640x360 video with Shotcut's VuiBase and stand-ins
// for the objects Shotcut hands it, and prints where the Emitter Point's handle is centred for
// the filter's values, then after the filter's values change, as one line of JSON each.
import QtQuick 2.12

Item {
    id: harness
    width: 640
    height: 360

    QtObject {
        id: filter
        property var values: ({'Emitter Point X': 0.25, 'Emitter Point Y': 0.75})
        signal changed()
        function get(name) { return values[name] === undefined ? '' : String(values[name]); }
        function getDouble(name) { return values[name] === undefined ? 0 : Number(values[name]); }
        function set(name, value) { values[name] = value; changed(); }
    }
    QtObject {
        id: producer
        property int position: 0
    }
    QtObject {
        id: profile
        property int width: 640
        property int height: 360
    }
    QtObject {
        id: video
        property rect rect: Qt.rect(0, 0, 640, 360)
        property real zoom: 1
        property point offset: Qt.point(0, 0)
        property int grid: 0
    }

    function handle(item) {
        if (item.objectName === 'Emitter Point')
            return item;
        for (var k = 0; k < item.children.length; ++k) {
            var found = handle(item.children[k]);
            if (found)
                return found;
        }
        return null;
    }
    function report(stage) {
        var h = handle(vui.item);
        console.log('PANEL ' + JSON.stringify({'stage': stage, 'x': h.x + h.width / 2,
                                               'y': h.y + h.height / 2}));
    }

    Loader {
        id: vui
        anchors.fill: parent
        source: 'vui.qml'
        onStatusChanged: {
            if (status === Loader.Error) {
                console.log('PANEL {"stage": "error"}');
                Qt.quit();
            }
        }
        onLoaded: {
            harness.report('placed');
            filter.set('Emitter Point X', 0.5);
            filter.set('Emitter Point Y', 0.1);
            harness.report('moved');
            Qt.quit();
        }
    }
}
