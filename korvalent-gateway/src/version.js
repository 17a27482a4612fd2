'use strict';

// Kept by hand in step with package.json's "version".
module.exports = { VERSION: '0.1.0' };
