import QtQuick
import Pelarin

FormPage {
    required property LoginPageState controller

    form: controller.form
}
