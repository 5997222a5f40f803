// Stands in for Shotcut's C++ eyedropper, which only Shotcut itself registers.
import QtQuick 2.12

Item {
    signal colorPicked(color color)
    signal cancelled()
    function pickColor() {}
}
