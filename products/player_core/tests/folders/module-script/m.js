console.log('module ran');
