import QtQuick 2.15
import QtQuick.Controls 2.15

Rectangle {
    id: root
    objectName: "root"
    width: 1456
    height: 791

    signal onTitle()
    signal onExplore()

    Image {
        id: bgImage
        objectName: "bgImage"
        anchors.fill: parent
        anchors.margins: 0
        source: "img/bgDark.png"
        fillMode: Image.Stretch
        smooth: true

        Image {
            id: titleImage
            objectName: "titleImage"
            width: 454
            height: 75
            anchors.bottom: headerRow.top
            anchors.bottomMargin: 90
            anchors.horizontalCenter: parent.horizontalCenter
            source: "img/titleDark.png"
            fillMode: Image.PreserveAspectFit

            MouseArea {
                id: titleMouseArea
                objectName: "titleMouseArea"
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.onTitle()
            }
        }

        Row {
            id: headerRow
            objectName: "headerRow"
            width: 1090
            height: 220
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.verticalCenter: parent.verticalCenter
        }

        Image {
            id: prepareImage
            objectName: "prepareImage"
            width: 90
            height: 90
            anchors.top: headerRow.top
            anchors.horizontalCenter: parent.horizontalCenter
            source: "img/prepare.png"
            fillMode: Image.PreserveAspectFit
        }

        Image {
            id: analyzeImage
            objectName: "analyzeImage"
            width: 90
            height: 90
            anchors.top: headerRow.top
            anchors.right: prepareImage.left
            anchors.rightMargin: 120
            source: "img/analyze.png"
            fillMode: Image.PreserveAspectFit
        }

        Image {
            id: exploreImage
            objectName: "exploreImage"
            width: 90
            height: 90
            anchors.top: headerRow.top
            anchors.right: analyzeImage.left
            anchors.rightMargin: 120
            source: "img/explore.png"
            fillMode: Image.PreserveAspectFit
        }

        Image {
            id: modelImage
            objectName: "modelImage"
            width: 90
            height: 90
            anchors.top: headerRow.top
            anchors.left: prepareImage.right
            anchors.leftMargin: 120
            source: "img/model.png"
            fillMode: Image.PreserveAspectFit
        }

        Image {
            id: predictImage
            objectName: "predictImage"
            width: 90
            height: 90
            anchors.top: headerRow.top
            anchors.left: modelImage.right
            anchors.leftMargin: 120
            source: "img/predict.png"
            fillMode: Image.PreserveAspectFit
        }

        Text {
            id: exploreCaption
            objectName: "exploreCaption"
            anchors.top: exploreImage.bottom
            anchors.topMargin: 15
            anchors.horizontalCenter: exploreImage.horizontalCenter
            font.pixelSize: 24
            color: "white"
            text: qsTr("Explore")
        }

        Text {
            id: exploreText
            objectName: "exploreText"
            width: 190
            height: 71
            anchors.top: exploreCaption.bottom
            anchors.topMargin: 8
            anchors.horizontalCenter: exploreImage.horizontalCenter
            font.pixelSize: 16
            color: "white"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Data Lakes, Data Warehouses, Databases and files on your computer")
        }

        Text {
            id: analyzeCaption
            objectName: "analyzeCaption"
            anchors.top: analyzeImage.bottom
            anchors.topMargin: 15
            anchors.horizontalCenter: analyzeImage.horizontalCenter
            font.pixelSize: 24
            color: "white"
            text: qsTr("Analyze")
        }

        Text {
            id: analyzeText
            objectName: "analyzeText"
            width: 180
            height: 71
            anchors.top: analyzeCaption.bottom
            anchors.topMargin: 8
            anchors.horizontalCenter: analyzeImage.horizontalCenter
            font.pixelSize: 16
            color: "white"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Profile to find correlations and visualise to create charts")
        }

        Text {
            id: prepareCaption
            objectName: "prepareCaption"
            anchors.top: prepareImage.bottom
            anchors.topMargin: 15
            anchors.horizontalCenter: prepareImage.horizontalCenter
            font.pixelSize: 24
            color: "white"
            text: qsTr("Prepare")
        }

        Text {
            id: prepareText
            objectName: "prepareText"
            width: 180
            height: 71
            anchors.top: prepareCaption.bottom
            anchors.topMargin: 8
            anchors.horizontalCenter: prepareImage.horizontalCenter
            font.pixelSize: 16
            color: "white"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Clean and prepare data by clicking, using SQL, coding or using GPT")
        }

        Text {
            id: modelCaption
            objectName: "modelCaption"
            anchors.top: modelImage.bottom
            anchors.topMargin: 15
            anchors.horizontalCenter: modelImage.horizontalCenter
            font.pixelSize: 24
            color: "white"
            text: qsTr("Model")
        }

        Text {
            id: modelText
            objectName: "modelText"
            width: 180
            height: 71
            anchors.top: modelCaption.bottom
            anchors.topMargin: 8
            anchors.horizontalCenter: modelImage.horizontalCenter
            font.pixelSize: 16
            color: "white"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Build AI models using cutting-edge AutoML and share with others")
        }

        Text {
            id: predictCaption
            objectName: "predictCaption"
            anchors.top: predictImage.bottom
            anchors.topMargin: 15
            anchors.horizontalCenter: predictImage.horizontalCenter
            font.pixelSize: 24
            color: "white"
            text: qsTr("Predict")
        }

        Text {
            id: predictText
            objectName: "predictText"
            width: 180
            height: 71
            anchors.top: predictCaption.bottom
            anchors.topMargin: 8
            anchors.horizontalCenter: predictImage.horizontalCenter
            font.pixelSize: 16
            color: "white"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Search and use AI models built with any system to predict the future")
        }

        RoundButton {
            id: startButton
            objectName: "startButton"
            width: 200
            height: 50
            radius: 10
            anchors.top: headerRow.bottom
            anchors.topMargin: 90
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.horizontalCenterOffset: 0
            text: "<font color='#000000'>Start Exploring</font>"
            font.pixelSize: 22
            font.capitalization: Font.Capitalize
            background: Rectangle {
                radius: 10
                color: startButton.pressed ? "#00cef1" : (startButton.hovered ? "#5ee4f6" : "#9feefa")
            }
            onClicked: root.onExplore()
        }
    }
}
