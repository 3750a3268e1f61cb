#pragma once

// Settings of the self-update that must not be changeable from a page: the update host, the
// package signing key, the updater's trust anchor and publisher, the transfer timeout. They
// live in "<user configuration folder>/Varnok/update.ini" (group "update"), with built-in
// defaults.

#include <QByteArray>
#include <QString>

namespace UpdateSettings {

// Path of the settings file (it need not exist).
QString settingsFile();

// Host (and optional ":port") of the update web service; HTTP, path "/api/system/upgrade".
QString updateHost();
// The update check's address: "http://" + host + "/api/system/upgrade".
QString upgradeUrl();

// PEM of the Ed25519 public key that verifies packages ("packagePublicKey" names a PEM file).
QByteArray packagePublicKeyPem();
// PEM of the certificate(s) that verify the updater's signature ("trustAnchor", a PEM file);
// empty when none is configured, so nothing verifies.
QByteArray trustAnchorPem();
// Common name the updater's signer must carry ("publisher").
QString publisher();

// Milliseconds without a byte received after which a request of the update (the query, a
// package download) ends as a network error ("transferTimeout"; 30 seconds by default).
int transferTimeoutMs();

} // namespace UpdateSettings
