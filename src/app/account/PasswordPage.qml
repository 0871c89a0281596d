import QtQuick
import Pelarin

FormPage {
    required property PasswordPageState controller

    form: controller.form
}
