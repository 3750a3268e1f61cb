var role = 'script page';
var throwsAt = function () { throw new Error('from the page'); };
