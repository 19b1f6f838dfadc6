.pragma library

// Where people reach the makers.
var email = "support@vellumcast.app"
var skype = "vellumcast.support"
var facebookPage = "https://www.facebook.com/vellumcast"
