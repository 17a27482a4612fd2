// Starts the real devserver on a free loopback port for a C++ test and writes
// its API address and one fresh pairing token, as JSON, to the file named by
// the second argument. It serves until it is signalled.
'use strict';

const fs = require('fs');
const path = require('path');

const [sourceDir, outFile] = process.argv.slice(2);
const { startDevServer } = require(path.join(sourceDir, 'devserver', 'server.js'));

startDevServer({ port: 0, log: () => {} }).then((dev) => {
  const facts = JSON.stringify({ apiUrl: dev.apiUrl, pairingToken: dev.issuePairingToken('Test Mac') });
  fs.writeFileSync(`${outFile}.tmp`, facts);
  fs.renameSync(`${outFile}.tmp`, outFile);
});
