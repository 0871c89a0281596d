import QtQuick
import Pelarin

FormPage {
    required property InviterPageState controller

    form: controller.form
}
