// System values and ping land here.
