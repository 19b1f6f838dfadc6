import QtQuick 2.15
import "."
import "SupportContacts.js" as Contacts

// Where to learn how recording works and how to reach the makers.
Rectangle {
    id: page
    color: Colors.white

    Column {
        anchors.fill: parent
        anchors.margins: 30
        spacing: 12

        VcLabel {
            text: qsTr("How it works")
            color: Colors.blue
            font.pixelSize: Colors.bigFont
        }
        Row {
            VcLabel { text: qsTr("Vellumcast Step-by-step tutorial. "); color: Colors.greyOnLight }
            LinkLabel {
                objectName: "howItWorksLearnMore"
                linkText: qsTr("Learn more") + " \u2192"
                logKey: "how_it_works_learn_more"
                url: webApi.siteUrl("/workshop?ref=app_hiw")
            }
        }
        Item { width: 1; height: 10 }
        VcLabel {
            text: qsTr("Got a question?")
            color: Colors.blue
            font.pixelSize: Colors.bigFont
        }
        Row {
            VcLabel { text: qsTr("Frequently Asked Questions. "); color: Colors.greyOnLight }
            LinkLabel {
                objectName: "howItWorksFaq"
                linkText: qsTr("Learn more") + " \u2192"
                logKey: "how_it_works_faq"
                url: webApi.siteUrl("/help?ref=app_hiw")
            }
        }
        Row {
            VcLabel { text: qsTr("Email "); color: Colors.greyOnLight }
            LinkLabel {
                objectName: "howItWorksEmail"
                linkText: Contacts.email
                logKey: "how_it_works_email"
                url: "mailto:" + Contacts.email
            }
        }
        Row {
            VcLabel { text: qsTr("Skype "); color: Colors.greyOnLight }
            LinkLabel {
                objectName: "howItWorksSkype"
                linkText: Contacts.skype
                logKey: "how_it_works_skype"
                url: "skype:" + Contacts.skype + "?call"
            }
        }
        Row {
            VcLabel { text: qsTr("Facebook "); color: Colors.greyOnLight }
            LinkLabel {
                objectName: "howItWorksFacebook"
                linkText: Contacts.facebookPage.replace("https://www.", "")
                logKey: "how_it_works_facebook"
                url: Contacts.facebookPage
            }
        }
    }
}
