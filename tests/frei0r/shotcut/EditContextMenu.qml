// Stands in for Shotcut's C++ edit menu of text fields, which only Shotcut itself registers.
import QtQuick 2.12

Item {
    property bool readOnly: false
    signal undoTriggered()
    signal redoTriggered()
    signal cutTriggered()
    signal copyTriggered()
    signal pasteTriggered()
    signal deleteTriggered()
    signal clearTriggered()
    signal selectAllTriggered()
    function popup() {}
}
