#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

class QUrl;

// Where the service client and the uploads connect. Each host is a fixed
// default that an environment variable overrides for development and tests:
//
//   VELLUMCAST_SERVICE_HOST  authority (host[:port]) of the web service, always HTTPS
//   VELLUMCAST_S3_HOST       authority of the storage bucket host used by the unsigned HEAD check; every
//                            store request goes by HTTPS unless it is written as "http://host"
//   VELLUMCAST_SLIDO_HOST    authority of the Slido account lookup, always HTTPS
//   VELLUMCAST_CA_CERTS      PEM file of extra CA certificates to trust (a local service's own CA)
//
// Threads: every function may be called from any thread; the values are read
// once from the environment and then fixed for the run.
namespace ServiceHosts {

// "api.vellumcast.app" unless overridden; may carry a port.
QString serviceAuthority();
// The host part of serviceAuthority(), without the port.
QString serviceHost();
// The port of serviceAuthority(), or -1 for the scheme's default.
int servicePort();
// Address of the public web site whose pages the scenes open:
// "https://vellumcast.app", or the overridden service itself (a local
// service serves its own pages), without a trailing slash.
QString siteAddress();
// True for an address of the service itself: https, the service's host
// (in any case) and its port. The web login takes its JSON result only from
// there: not from plain http, where anyone on the way could write it, nor
// from another host of the same domain.
bool isServiceAddress(const QUrl& url);

QString s3Authority();
// The scheme of every store request: "https", unless the override is written
// with an explicit "http://" (a development store without TLS).
QString s3Scheme();

QString slidoHost();

// The certificates of VELLUMCAST_CA_CERTS (empty when unset or unreadable).
QList<QSslCertificate> extraCaCertificates();
// Adds extraCaCertificates() to the default TLS configuration of the
// process. Main thread, before the first request; repeated calls do nothing.
void installExtraCaCertificates();

} // namespace ServiceHosts
