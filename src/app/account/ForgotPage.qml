import QtQuick
import Pelarin

FormPage {
    required property ForgotPageState controller

    form: controller.form
}
